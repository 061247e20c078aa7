<?php
require __DIR__ . '/session.php';
$user = session_user();
if (!$user) { answer(401, ['error' => 'Требуется вход']); exit; }
$after = (int)($_GET['after'] ?? 0);
$q = db()->prepare('SELECT id, user_id, name, body, created_at, edited, kind, image, poster, file_name FROM chat_messages WHERE id > ? ORDER BY id DESC LIMIT 500');
$q->execute([$after]);
$messages = array_reverse($q->fetchAll(PDO::FETCH_ASSOC));
foreach ($messages as &$m) { $m['id'] = (int)$m['id']; $m['user_id'] = (int)$m['user_id']; $m['edited'] = (bool)$m['edited']; }
$total = (int)db()->query('SELECT COUNT(*) FROM chat_messages')->fetchColumn();
$ids = array_map('intval', db()->query('SELECT id FROM chat_messages ORDER BY id DESC LIMIT 1000')->fetchAll(PDO::FETCH_COLUMN));
$floor = (count($ids) < $total && $ids) ? end($ids) - 1 : 0;
answer(200, ['messages' => $messages, 'total' => $total, 'present' => array_reverse($ids), 'floor' => $floor]);
