// The service as several depots run it: one PostgreSQL, two instances with their own data
// directories and one shared media directory, and nginx in front of both.
//
//   const cluster = await startCluster({ users: [{ name: 'boss', password: 'Adm1nPass1', admin: true }] });
//   cluster.instances[0].origin, cluster.instances[1].origin, cluster.origin (nginx)
//   await cluster.stop();   // also run on process exit, whatever the tests did
//
// PostgreSQL comes from NIVO_TEST_POSTGRESQL when set (a fresh database is made in it and
// dropped after), else from a throw-away cluster of scripts/postgres-sandbox.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, readFile, chmod } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { REPO_ROOT } from './browser.mjs';
import { addUser, startService } from './service.mjs';

const SANDBOX = path.join(REPO_ROOT, 'scripts/postgres-sandbox');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function psql(url, sql) {
  execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', url, '-c', sql], { stdio: ['ignore', 'ignore', 'pipe'] });
}

function withDatabase(url, name) {
  const parsed = new URL(url);
  parsed.pathname = `/${name}`;
  return parsed.toString();
}

// A PostgreSQL database of its own: { url, stop() }.
function startPostgres() {
  let server = process.env.NIVO_TEST_POSTGRESQL;
  let sandbox = null;
  if (!server) {
    const started = spawnSync(SANDBOX, ['start'], { encoding: 'utf8' });
    if (started.status !== 0) throw new Error(`postgres-sandbox start failed: ${started.stderr}`);
    const value = (name) => started.stdout.match(new RegExp(`${name}=(\\S+)`))?.[1];
    server = value('NIVO_TEST_POSTGRESQL');
    sandbox = value('NIVO_POSTGRES_SANDBOX');
  }
  const name = `nivo_cluster_${process.pid}_${Date.now()}`;
  const stopServer = () => { if (sandbox) spawnSync(SANDBOX, ['stop', sandbox]); };
  try {
    psql(server, `CREATE DATABASE ${name} ENCODING 'UTF8' TEMPLATE template0`);
  } catch (error) {
    stopServer();
    throw new Error(`cannot create the test database: ${error.stderr || error.message}`);
  }
  return {
    url: withDatabase(server, name),
    stop() {
      if (sandbox) {
        stopServer();
      } else {
        spawnSync('psql', ['-X', '-q', server, '-c', `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`]);
      }
    },
  };
}

// The deployment's nginx configuration: both instances in one upstream, the chat socket
// upgraded, and a request that cannot reach one instance handed to the other.
export function nginxSite({ listen, upstreams }) {
  return `
  upstream nivo_lm2 {
${upstreams.map((address) => `    server ${address} max_fails=1 fail_timeout=5s;`).join('\n')}
    keepalive 32;
  }
  map $http_upgrade $connection_upgrade {
    default upgrade;
    '' '';
  }
  server {
    listen ${listen};
    client_max_body_size 200m;
    proxy_http_version 1.1;
    proxy_set_header Host $http_host;
    proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
    proxy_set_header X-Forwarded-Proto $scheme;
    # An instance that refuses or drops the connection before answering: try the next one.
    # A POST already sent is never sent twice (no non_idempotent).
    proxy_next_upstream error timeout;
    proxy_connect_timeout 2s;
    location = /api/chat.ws {
      proxy_pass http://nivo_lm2;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection $connection_upgrade;
      proxy_read_timeout 1h;
      proxy_send_timeout 1h;
    }
    location / {
      proxy_pass http://nivo_lm2;
      proxy_set_header Connection "";
    }
  }`;
}

async function startNginx(dir, site) {
  await mkdir(dir, { recursive: true });
  await chmod(dir, 0o755); // workers run as another user when started by root
  const conf = path.join(dir, 'nginx.conf');
  await writeFile(conf, `worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
${site}
}
`);
  const child = spawn('nginx', ['-p', dir, '-e', path.join(dir, 'error.log'), '-c', conf], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return { child, exited, log: async () => `${stderr}${await readFile(path.join(dir, 'error.log'), 'utf8').catch(() => '')}` };
}

async function waitForHttp(url, timeoutMs, describe) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const answer = await fetch(url);
      if (answer.status < 500) return;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error(`${url} does not answer\n${await describe()}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export async function startCluster({ users = [], instances = 2 } = {}) {
  const root = await mkdtemp(path.join(tmpdir(), 'nivo-cluster-'));
  await chmod(root, 0o755);
  const media = path.join(root, 'media');
  await mkdir(media);
  const cleanups = [];
  let stopped = false;
  const children = [];
  const stopSync = () => {
    if (stopped) return;
    stopped = true;
    for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    for (const cleanup of cleanups.reverse()) cleanup();
    spawnSync('rm', ['-rf', root]);
  };
  // Whatever ends the test run: a failure, an exit, or the runner's signal.
  const onSignal = () => { stopSync(); process.exit(1); };
  process.once('exit', stopSync);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.once(signal, onSignal);
  const forget = () => {
    process.removeListener('exit', stopSync);
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.removeListener(signal, onSignal);
  };

  const cluster = {
    root,
    media,
    instances: [],
    async stop() {
      if (stopped) return;
      for (const instance of cluster.instances) await instance.service.stop({ keepData: true }).catch(() => {});
      if (cluster.nginx) {
        cluster.nginx.child.kill('SIGQUIT');
        await cluster.nginx.exited;
      }
      stopSync();
      forget();
    },
  };
  try {
    const database = startPostgres();
    cleanups.push(() => database.stop());
    cluster.database = database.url;
    const first = path.join(root, 'data-1');
    await mkdir(first);
    for (const user of users) await addUser(first, user, ['--database', database.url]);

    // One instance after another: the first creates the tables.
    for (let i = 1; i <= instances; i += 1) {
      const dataDir = path.join(root, `data-${i}`);
      await mkdir(dataDir, { recursive: true });
      const args = ['--database', database.url, '--media', media, '--trusted-proxy', '127.0.0.1'];
      const instance = {
        dataDir,
        args,
        async start(listen = '127.0.0.1:0') {
          instance.service = await startService({ dataDir, listen, args });
          children.push(instance.service.process);
          instance.origin = instance.service.origin;
          instance.port = Number(new URL(instance.origin).port);
          return instance;
        },
      };
      await instance.start();
      cluster.instances.push(instance);
    }

    const port = await freePort();
    const site = nginxSite({ listen: `127.0.0.1:${port}`, upstreams: cluster.instances.map((i) => new URL(i.origin).host) });
    cluster.nginxSite = site;
    cluster.nginx = await startNginx(path.join(root, 'nginx'), site);
    children.push(cluster.nginx.child);
    cluster.port = port;
    cluster.origin = `http://127.0.0.1:${port}`;
    await waitForHttp(`${cluster.origin}/api/me.php`, 10000, cluster.nginx.log);
    return cluster;
  } catch (error) {
    stopSync();
    forget();
    throw error;
  }
}

// Signs in and returns the session cookie ("name=value").
export async function signIn(origin, { name, password }) {
  const answer = await fetch(`${origin}/api/login.php`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ name, password }),
  });
  if (answer.status !== 200) throw new Error(`sign-in of ${name} at ${origin}: ${answer.status} ${await answer.text()}`);
  return answer.headers.getSetCookie().map((line) => line.split(';')[0]).join('; ');
}

// An API call with the session cookie: { status, body } with the body parsed when it is JSON.
export async function call(origin, cookie, method, endpoint, body) {
  const headers = { cookie };
  if (body !== undefined) headers['content-type'] = 'application/json';
  const answer = await fetch(`${origin}/api/${endpoint}`, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await answer.text();
  let parsed = text;
  try { parsed = JSON.parse(text); } catch { /* not JSON */ }
  return { status: answer.status, body: parsed };
}

// Polls `probe` until it returns a truthy value; fails with `what` after `timeoutMs`.
export async function eventually(what, probe, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
