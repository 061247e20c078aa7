<?php
// The session lookup a PHP service makes on every call: the same table and
// the same digest of the cookie as nivo-lm2-service.
function db() {
  static $db = null;
  if ($db === null) {
    $db = new PDO('sqlite:' . getenv('NIVO_BENCH_DB'));
    $db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
    $db->exec('PRAGMA busy_timeout=5000');
  }
  return $db;
}

function session_user() {
  $token = $_COOKIE['nivo_session'] ?? '';
  if ($token === '') return null;
  $q = db()->prepare('SELECT u.id, u.name, u.role, u.tab_code, u.created_at, s.last_used FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?');
  $q->execute([hash('sha256', $token)]);
  $row = $q->fetch(PDO::FETCH_ASSOC);
  if (!$row || time() - $row['last_used'] > 30 * 86400) return null;
  unset($row['last_used']);
  $row['id'] = (int)$row['id'];
  return $row;
}

function answer($status, $body) {
  http_response_code($status);
  header('Content-Type: application/json; charset=utf-8');
  header('Cache-Control: no-store');
  echo json_encode($body, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES);
}
