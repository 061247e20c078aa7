<?php
require __DIR__ . '/session.php';
$user = session_user();
answer(200, $user ? ['user' => $user] : new stdClass());
