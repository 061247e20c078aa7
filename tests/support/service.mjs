// The real remote service for full-stack tests, on a loopback port with its
// own temporary data directory.
//
//   const service = await startService({ users: [{ name: 'ivanov', password: 'Passw0rd1', admin: true }] });
//   const program = await startProgram({ webRoot, remoteApi: service.origin });
//   ...; await service.stop();
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { REPO_ROOT } from './browser.mjs';

export function servicePath() {
  return process.env.NIVO_SERVICE_BINARY || path.join(REPO_ROOT, 'build', 'nivo-lm2-service');
}

function run(args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(servicePath(), args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(output) : reject(new Error(`${args.join(' ')}: ${output}`))));
    child.stdin.end(input);
  });
}

// Creates an account in a data directory (the service may be running); `extra`, e.g.
// ['--database', url].
export function addUser(dataDir, { name, password, admin = false }, extra = []) {
  const args = ['add-user', '--data', dataDir, '--name', name, ...extra];
  if (admin) args.push('--admin');
  return run(args, `${password}\n`);
}

// `listen`: a fixed loopback address, e.g. to start again where a stopped service was.
export async function startService({ users = [], dataDir, listen = '127.0.0.1:0', args = [], timeoutMs = 20000 } = {}) {
  const dir = dataDir || await mkdtemp(path.join(tmpdir(), 'nivo-service-'));
  for (const user of users) await addUser(dir, user);
  const child = spawn(servicePath(), ['serve', '--data', dir, '--listen', listen, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const origin = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no origin from the service within ${timeoutMs} ms\n${stderr}`)), timeoutMs);
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => { clearTimeout(timer); resolve(line.trim().replace(/\/$/, '')); });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`service exited with ${code}\n${stderr}`)); });
  });
  return {
    origin,
    dataDir: dir,
    process: child,
    exited,
    async stop({ keepData = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const end = await exited;
      if (!keepData && !dataDir) await rm(dir, { recursive: true, force: true });
      return end;
    },
  };
}
