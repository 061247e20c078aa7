// Serves the sheet and map test page on loopback for a look by hand; stops on Ctrl+C.
//   node tests/sheet-view/serve.mjs
// Then open the printed address, e.g. with ?sheet=weekdays-r13-904n&at=00:02
// (add &data=../../tests/sheet-view/fixtures/ for the small fixture set).
import { startServer } from './harness.mjs';

const server = await startServer();
console.log(`${server.origin}/tests/sheet-view/index.html?sheet=weekdays-203&at=09:25`);
process.on('SIGINT', async () => {
  await server.close();
  process.exit(0);
});
