// Attacks on the local broker by a hostile web page and by a second user,
// each with the refusal it must meet. The gateway must answer every one
// and keep serving.
import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, it } from 'node:test';

import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

import { client, follow, lastLink, newUser, repo, uniqueEmail } from './harness.mjs';

const WebSocket = createRequire(path.join(repo, 'kv-web/package.json'))('ws');

// A raw request, so that Host and Origin are exactly what an attacker sends.
function raw(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);

// Runs SQL as the database owner (test set-up only): answers the first column of each row.
function asOwner(sb, sql) {
  assert.ok(sb.pgPort, 'the sandbox database port is known');
  const out = execFileSync('/usr/lib/postgresql/15/bin/psql',
    ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', '127.0.0.1', '-p', String(sb.pgPort), '-U', 'kv_admin', '-d', 'korvane', '-c', sql],
    { encoding: 'utf8', env: { ...process.env, PGPASSWORD: sb.pgPassword } });
  return out.trim().split('\n').filter(Boolean);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function alive(sb) {
  const res = await fetch(`${sb.backendUrl}/auth/v1/health`, { headers: { apikey: sb.backendKey } });
  assert.equal(res.status, 200, 'the gateway still answers');
}

export function securitySuite(sb) {
  describe('security', () => {
    it('answers no page but our own, and no host name but loopback ones', async () => {
      const evil = 'https://evil.example';
      const key = { apikey: sb.backendKey };
      const mailbox = `${sb.backendUrl}/mailbox/api/messages?to=${encodeURIComponent('victim@example.test')}`;
      const otherPort = `http://127.0.0.1:${Number(new URL(sb.backendUrl).port) + 1000}`;
      // [attack, request, expected status, allowed origin echoed]
      const cases = [
        ['a website asks to call the API (preflight)', [`${sb.backendUrl}/auth/v1/recover`, { method: 'OPTIONS',
          headers: { Origin: evil, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Private-Network': 'true' } }], 403, undefined],
        ['a website asks for a recovery mail', [`${sb.backendUrl}/auth/v1/recover`, { method: 'POST',
          headers: { ...key, Origin: evil, 'Content-Type': 'application/json' }, body: '{"email":"victim@example.test"}' }], 403, undefined],
        ['a website reads the mailbox', [mailbox, { headers: { Origin: evil } }], 403, undefined],
        ['a website turns a token into a session', [`${sb.backendUrl}/auth/v1/verify`, { method: 'POST',
          headers: { ...key, Origin: evil, 'Content-Type': 'text/plain' }, body: '{"type":"recovery","token":"x"}' }], 403, undefined],
        ['another program on a loopback port', [`${sb.backendUrl}/rest/v1/instruments?select=symbol&limit=1`,
          { headers: { ...key, Origin: otherPort } }], 403, undefined],
        ['an opaque origin', [`${sb.backendUrl}/rest/v1/instruments?select=symbol&limit=1`, { headers: { ...key, Origin: 'null' } }], 403, undefined],
        ['DNS rebinding onto loopback', [`${sb.backendUrl}/rest/v1/instruments?select=symbol&limit=1`,
          { headers: { ...key, Host: `evil.example:${new URL(sb.backendUrl).port}` } }], 403, undefined],
        ['the shell reads the mailbox', [mailbox, { headers: { Origin: 'kv://localhost' } }], 200, undefined],
        ['the shell calls the API', [`${sb.backendUrl}/rest/v1/instruments?select=symbol&limit=1`,
          { headers: { ...key, Origin: 'kv://localhost' } }], 200, 'kv://localhost'],
      ];
      for (const [attack, [url, init], status, allowOrigin] of cases) {
        const res = await raw(url, init);
        assert.equal(res.status, status, attack);
        assert.equal(res.headers['access-control-allow-origin'], allowOrigin, attack);
        assert.equal(res.headers['access-control-allow-private-network'], undefined, attack);
      }
    });

    it('refuses JSON nested past a small depth wherever it reads JSON, and keeps running', async () => {
      const user = await newUser(sb, 'deep');
      const auth = { apikey: sb.backendKey, Authorization: `Bearer ${user.session.access_token}`, 'Content-Type': 'application/json' };
      const deep = nested(200_000);
      const cases = [
        ['sign-up metadata', `${sb.backendUrl}/auth/v1/signup`, `{"email":"${uniqueEmail('deep')}","password":"pass-123456","data":${deep}}`, 400],
        ['user metadata update', `${sb.backendUrl}/auth/v1/user`, `{"data":${deep}}`, 400, 'PUT'],
        ['REST insert', `${sb.backendUrl}/rest/v1/user_watchlists`, `{"name":${deep}}`, 400],
        ['RPC argument', `${sb.backendUrl}/rest/v1/rpc/is_username_available`, `{"p_username":${deep}}`, 400],
        ['storage signing', `${sb.backendUrl}/storage/v1/object/sign/avatars`, `{"expiresIn":60,"paths":${deep}}`, 400],
      ];
      for (const [where, url, body, status, method = 'POST'] of cases) {
        const res = await fetch(url, { method, headers: auth, body });
        assert.equal(res.status, status, where);
        await alive(sb);
      }
      // A realtime frame: the socket is closed, the gateway stays up.
      const ws = new WebSocket(`${sb.backendUrl.replace('http', 'ws')}/realtime/v1/websocket?apikey=${sb.backendKey}&vsn=1.0.0`);
      await new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); });
      const closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
      ws.send(`{"topic":"phoenix","event":"heartbeat","payload":${deep},"ref":"1"}`);
      assert.equal(await closed, 1003);
      await alive(sb);
    });

    it('bounds what one REST request may ask for', async () => {
      const user = await newUser(sb, 'bounds');
      const c = user.client;
      const deep = await c.from('user_watchlists').select('id,user_watchlist_items(id,instruments(id,a(b(id))))');
      assert.equal(deep.error?.code, 'PGRST100');
      const many = await c.from('user_watchlist_items').select(
        Array.from({ length: 9 }, (_, i) => `e${i}:instruments(id)`).join(','));
      assert.equal(many.error?.code, 'PGRST100');
    });

    it('stops a statement past its role\'s time limit, and one whose client went away', async () => {
      // A slow procedure any caller may run stands in for an expensive query.
      asOwner(sb, `create or replace function public.kv_test_slow(seconds double precision) returns int
        language sql as 'select 1 from pg_sleep(seconds)';
        grant execute on function public.kv_test_slow(double precision) to anon, authenticated;`);
      try {
        const slow = (headers, seconds, signal) => fetch(`${sb.backendUrl}/rest/v1/rpc/kv_test_slow`, {
          method: 'POST', signal, headers: { apikey: sb.backendKey, 'Content-Type': 'application/json', ...headers },
          body: JSON.stringify({ seconds }) });
        // The gateway learns of the new procedure on its next schema reload (at most one a second).
        for (let i = 0; i < 10 && (await (await slow({}, 0)).json())?.code === 'PGRST202'; ++i) await sleep(1100);
        // Anonymous callers get a few seconds, not the minute they ask for.
        const timedOut = await slow({}, 60);
        assert.equal((await timedOut.json()).code, '57014', 'canceled by the statement timeout');
        await alive(sb);

        // A signed-in caller hangs up after half a second: the statement ends long before
        // its own sleep (20 s) or the role's limit (8 s) would end it.
        const user = await newUser(sb, 'hangup');
        const abort = new AbortController();
        const call = slow({ Authorization: `Bearer ${user.session.access_token}` }, 20, abort.signal).catch(() => null);
        const running = () => Number(asOwner(sb, `select count(*) from pg_stat_activity
          where state = 'active' and query like '%kv_test_slow%' and pid <> pg_backend_pid()`)[0]);
        for (let i = 0; i < 50 && running() === 0; ++i) await sleep(100);
        assert.equal(running(), 1, 'the slow statement started');
        abort.abort();
        await call;
        let left = running();
        for (let i = 0; i < 40 && left > 0; ++i) { await sleep(100); left = running(); }
        assert.equal(left, 0, 'the statement was canceled when its client went away');
        await alive(sb);
      } finally {
        asOwner(sb, 'drop function if exists public.kv_test_slow(double precision)');
      }
    });

    it('keeps the first password of an unconfirmed address (no account pre-hijack)', async () => {
      const email = uniqueEmail('prehijack');
      const c = client(sb);
      assert.equal((await c.auth.signUp({ email, password: 'owner-pass-1' })).error, null);
      assert.equal((await c.auth.signUp({ email, password: 'attacker-pass' })).error, null);
      await follow(await lastLink(sb, email, 'signup'));
      assert.ok((await c.auth.signInWithPassword({ email, password: 'attacker-pass' })).error, "the second sign-up's password");
      assert.equal((await c.auth.signInWithPassword({ email, password: 'owner-pass-1' })).error, null);
    });

    it('answers repeated failed sign-ins for one address with 429 and a text the access panel maps', async () => {
      const user = await newUser(sb, 'brute');
      const c = client(sb);
      let last;
      for (let i = 0; i < 11; i++) last = await c.auth.signInWithPassword({ email: user.email, password: `wrong-${i}` });
      assert.equal(last.error.status, 429);
      assert.match(last.error.message, /Email rate limit/i);
      const right = await c.auth.signInWithPassword({ email: user.email, password: user.password });
      assert.equal(right.error?.status, 429, 'locked for the window, even with the right password');
    });

    it('keeps reserved usernames out of reach of a plain update', async () => {
      const user = await newUser(sb, 'reserved');
      for (const name of ['admin', 'support']) {
        const res = await user.client.from('user_public_profiles').update({ username: name }).eq('user_id', user.id);
        assert.equal(res.error?.code, '23514', name);
      }
    });

    it('refuses uploads by their header: anonymous, or a type that is a list', async () => {
      const user = await newUser(sb, 'upload');
      const url = `${sb.backendUrl}/storage/v1/object/avatars/${user.id}/avatar_1.png`;
      const anon = await raw(url, { method: 'POST', headers: { apikey: sb.backendKey, 'Content-Type': 'image/png', 'Content-Length': 50_000_000 } });
      assert.equal(anon.status, 403, 'answered without reading 50 MB');
      const listed = await user.client.storage.from('avatars').upload(`${user.id}/avatar_2.png`, new Blob(['<script>']),
        { contentType: 'image/png, text/html' });
      assert.match(listed.error?.message ?? '', /mime type/);
    });

    it('sends e-mail links only to our own origins', async () => {
      const user = await newUser(sb, 'redirect-port');
      const otherPort = `http://127.0.0.1:${Number(new URL(sb.backendUrl).port) + 1000}/steal`;
      await client(sb).auth.resetPasswordForEmail(user.email, { redirectTo: otherPort });
      const hop = await follow(await lastLink(sb, user.email, 'recovery'));
      assert.ok(hop.location.startsWith(sb.siteUrl), hop.location);
    });
  });
}
