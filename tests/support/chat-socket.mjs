// A chat socket by hand, for tests and benchmarks that run without a browser: the upgrade with
// the session cookie, then the close code of the first close frame (0 when the connection ends
// without one), answered as a browser answers it.
import net from 'node:net';

const KEY = 'dGhlIHNhbXBsZSBub25jZQ==';

// Server frames are unmasked; returns [opcode, payload, frame length] or null while incomplete.
export function readFrame(buffer) {
  if (buffer.length < 2) return null;
  let length = buffer[1] & 0x7f;
  let offset = 2;
  if (length === 126) {
    if (buffer.length < 4) return null;
    length = buffer.readUInt16BE(2);
    offset = 4;
  } else if (length === 127) {
    if (buffer.length < 10) return null;
    length = Number(buffer.readBigUInt64BE(2));
    offset = 10;
  }
  if (buffer.length < offset + length) return null;
  return [buffer[0] & 0x0f, buffer.subarray(offset, offset + length), offset + length];
}

// Resolves once upgraded with { closed, texts }: `closed` resolves to the close code, `texts`
// collects the text frames received.
export function openChatSocket(port, cookie, host = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, host);
    const texts = [];
    let received = Buffer.alloc(0);
    let upgraded = false;
    let closeCode;
    const closed = new Promise((done) => {
      socket.on('close', () => done(closeCode ?? 0));
    });
    socket.on('error', (error) => { if (!upgraded) reject(error); });
    socket.on('connect', () => socket.write([
      'GET /api/chat.ws HTTP/1.1', `Host: ${host}:${port}`, 'Upgrade: websocket', 'Connection: Upgrade',
      `Sec-WebSocket-Key: ${KEY}`, 'Sec-WebSocket-Version: 13', `Cookie: ${cookie}`, '', '',
    ].join('\r\n')));
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      if (!upgraded) {
        const end = received.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = received.subarray(0, end).toString();
        if (!head.startsWith('HTTP/1.1 101')) {
          socket.destroy();
          reject(new Error(`not upgraded: ${head.split('\r\n')[0]}`));
          return;
        }
        upgraded = true;
        received = received.subarray(end + 4);
        resolve({ closed, texts, socket });
      }
      for (let frame = readFrame(received); frame; frame = readFrame(received)) {
        const [opcode, payload, size] = frame;
        if (opcode === 0x1) texts.push(payload.toString());
        if (opcode === 0x8 && closeCode === undefined) {
          closeCode = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
          // An empty close, masked as a client must.
          socket.write(Buffer.from([0x88, 0x80, 0, 0, 0, 0]));
        }
        received = received.subarray(size);
      }
    });
  });
}
