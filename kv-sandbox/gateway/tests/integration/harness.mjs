// Shared set-up of the gateway's client tests: a throwaway sandbox, the
// official Supabase client from the web app's packages, and helpers that walk
// the real e-mail flows through the local mailbox.
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../../..');
const require = createRequire(path.join(repo, 'kv-web/package.json'));
export const { createClient } = require('@supabase/supabase-js');
const WebSocket = require('ws');

// Uses the sandbox named by KV_SANDBOX_JSON when set, else starts one.
export function startSandbox() {
  let dir;
  let started = false;
  let pgPort = Number(process.env.KV_PG_PORT) || undefined;
  if (process.env.KV_SANDBOX_JSON) {
    dir = path.dirname(process.env.KV_SANDBOX_JSON);
  } else {
    const out = execFileSync(path.join(repo, 'kv-sandbox/tests/start-sandbox.sh'), ['--json'], {
      encoding: 'utf8',
      timeout: 300_000,
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const started_ = JSON.parse(out.trim().split('\n').pop());
    dir = started_.dir;
    pgPort = started_.pgPort;
    started = true;
  }
  const cfg = JSON.parse(readFileSync(path.join(dir, 'sandbox.json'), 'utf8'));
  const secrets = JSON.parse(readFileSync(path.join(dir, 'secrets.json'), 'utf8'));
  return {
    ...cfg,
    dir,
    pgPort,
    pgPassword: secrets.pg_password,
    serviceKey: secrets.service_key,
    jwtSecret: secrets.jwt_secret,
    stop() {
      if (started) execFileSync(path.join(repo, 'kv-sandbox/tests/stop-sandbox.sh'), [dir], { stdio: 'inherit' });
    },
  };
}

export function client(sb, key = sb.backendKey, realtime = {}, auth = {}) {
  return createClient(sb.backendUrl, key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, ...auth },
    realtime: { transport: WebSocket, heartbeatIntervalMs: 5000, ...realtime },
  });
}

// A token signed with the sandbox's secret, for cases the API never issues.
export function signToken(sb, claims) {
  const b64 = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
  const head = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64(claims)}`;
  return `${head}.${createHmac('sha256', sb.jwtSecret).update(head).digest('base64url')}`;
}

export async function mails(sb, to) {
  const res = await fetch(`${sb.backendUrl}/mailbox/api/messages?to=${encodeURIComponent(to)}`);
  return res.json();
}

export async function lastLink(sb, to, kind) {
  const list = (await mails(sb, to)).filter((m) => m.kind === kind);
  if (!list.length) throw new Error(`no ${kind} e-mail for ${to}`);
  return list[0].links[0];
}

// Follows a link without leaving the gateway; returns the redirect target.
export async function follow(url, init = {}) {
  const res = await fetch(url, { redirect: 'manual', ...init });
  return { status: res.status, location: res.headers.get('location'), body: await res.text() };
}

export function fragment(location) {
  return Object.fromEntries(new URLSearchParams(new URL(location).hash.slice(1)));
}

let counter = 0;
export function uniqueEmail(tag) {
  counter += 1;
  return `${tag}.${process.pid}.${Date.now()}.${counter}@example.test`;
}

// A confirmed user signed in through the real flow: sign-up, mailbox link, password.
export async function newUser(sb, tag, meta = { country_code: 'es', country: 'es', language: 'en' }) {
  const email = uniqueEmail(tag);
  const password = 'pass-' + Math.random().toString(36).slice(2, 10);
  const c = client(sb);
  const { error } = await c.auth.signUp({ email, password, options: { data: meta } });
  if (error) throw error;
  await follow(await lastLink(sb, email, 'signup'));
  const signIn = await c.auth.signInWithPassword({ email, password });
  if (signIn.error) throw signIn.error;
  return { client: c, email, password, session: signIn.data.session, id: signIn.data.user.id };
}

export function waitFor(predicate, ms = 5000) {
  return new Promise((resolve, reject) => {
    const start = Date.now();
    const tick = () => {
      if (predicate()) return resolve();
      if (Date.now() - start > ms) return reject(new Error('timed out'));
      setTimeout(tick, 25);
    };
    tick();
  });
}
