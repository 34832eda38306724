// Scripted client for the engine: a throwaway sandbox, tokens, HTTP and the stream.
import { execFileSync, spawn } from 'node:child_process';
import { createHmac, randomUUID } from 'node:crypto';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = join(here, '../../../..');
export const uuid = () => randomUUID();

// Node 22 has a WebSocket of its own; older ones use the `ws` package the web app installs.
const WebSocketClass = globalThis.WebSocket ?? createRequire(join(repo, 'kv-web/package.json'))('ws').WebSocket;

export function startSandbox() {
  const out = execFileSync(join(repo, 'kv-sandbox/tests/start-sandbox.sh'), ['--json'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const info = JSON.parse(out.trim().split('\n').pop());
  info.secrets = JSON.parse(readFileSync(join(info.dir, 'secrets.json'), 'utf8'));
  info.settings = JSON.parse(readFileSync(info.json, 'utf8'));
  info.engineUrl = info.settings.engineUrl;
  return info;
}

export function stopSandbox(info) {
  if (!info) return;
  try {
    execFileSync(join(repo, 'kv-sandbox/tests/stop-sandbox.sh'), [info.dir], { stdio: 'ignore' });
  } catch {
    /* already gone */
  }
}

export function psql(info, sql) {
  return execFileSync(
    'psql',
    ['-X', '-At', '-F', '|', '-h', '127.0.0.1', '-p', String(info.pgPort), '-U', 'kv_admin', 'korvane', '-c', sql],
    { encoding: 'utf8', env: { ...process.env, PGPASSWORD: info.secrets.pg_password } },
  ).trim();
}

const b64 = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
export function sign(secret, claims) {
  const head = b64({ alg: 'HS256', typ: 'JWT' });
  const body = b64(claims);
  const sig = createHmac('sha256', secret).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}
export function userToken(info, userId, lifetimeSeconds = 3600) {
  const now = Math.floor(Date.now() / 1000);
  return sign(info.secrets.jwt_secret, {
    sub: userId, role: 'authenticated', aud: 'authenticated', email: 'x@example.test',
    iat: now, exp: now + lifetimeSeconds, session_id: 's', user_metadata: {}, app_metadata: {},
  });
}

export async function call(base, method, path, { token, body, key, headers = {} } = {}) {
  const h = { ...headers };
  if (body !== undefined) h['Content-Type'] = 'application/json';
  if (token) h.Authorization = `Bearer ${token}`;
  if (key) h['Idempotency-Key'] = key;
  const res = await fetch(base + path, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* plain text answers */ }
  return { status: res.status, json, text, headers: res.headers };
}

// A stream connection that records every frame and can wait for one.
export function openStream(engineUrl) {
  const ws = new WebSocketClass(engineUrl.replace(/^http/, 'ws') + '/ws');
  const frames = [];
  const waiters = [];
  let closed = null;
  ws.addEventListener('message', (ev) => {
    let m;
    try { m = JSON.parse(String(ev.data)); } catch { return; }
    frames.push(m);
    for (const w of [...waiters]) if (w.pred(m)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(m); }
  });
  const closing = new Promise((resolve) => ws.addEventListener('close', (ev) => { closed = ev; resolve(ev); }));
  const opened = new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve);
    ws.addEventListener('error', (ev) => reject(ev.error || new Error('WebSocket error')));
  });
  return {
    ws, frames, opened, closing,
    get closed() { return closed; },
    send: (m) => ws.send(JSON.stringify(m)),
    next(pred, timeoutMs = 5000, { fromStart = false } = {}) {
      if (fromStart) { const hit = frames.find(pred); if (hit) return Promise.resolve(hit); }
      return new Promise((resolve, reject) => {
        const w = { pred, resolve };
        waiters.push(w);
        setTimeout(() => { if (waiters.includes(w)) { waiters.splice(waiters.indexOf(w), 1); reject(new Error('no matching frame in time')); } }, timeoutMs);
      });
    },
    close: () => ws.close(),
  };
}

export function startEngine(info, port, extraEnv = {}) {
  const bin = process.env.KV_ENGINE_BIN || join(process.env.KV_BUILD_DIR || join(repo, 'build'), 'kv-sandbox/engine/kv-engine');
  const child = spawn(bin, [], {
    env: { ...process.env, KV_SANDBOX_DIR: info.dir, KV_PG_PORT: String(info.pgPort), KV_ENGINE_PORT: String(port), ...extraEnv },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  child.log = () => log;
  return child;
}

export async function waitHealthy(url, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    try { if ((await fetch(url + '/health')).ok) return; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${url} not healthy`);
}

export function freePort(info) {
  const tool = [join(process.env.KV_BUILD_DIR || join(repo, 'build'), 'kv-sandbox/common/kv-tool'),
    join(process.env.KV_BUILD_DIR || join(repo, 'build'), 'common/kv-tool')];
  for (const t of tool) {
    try { return Number(execFileSync(t, ['free-ports', '1'], { encoding: 'utf8' }).trim()); } catch { /* next */ }
  }
  throw new Error('kv-tool not found');
}
