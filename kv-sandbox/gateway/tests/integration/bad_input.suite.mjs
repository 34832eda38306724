import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, it } from 'node:test';

import { newUser, signToken } from './harness.mjs';

// Sends only the headers of a request whose body would be `length` bytes and
// returns the status the server answers with.
function announcedBodyStatus(url, headers, length) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', headers: { ...headers, 'Content-Length': length } }, (res) => {
      res.resume();
      resolve(res.statusCode);
      req.destroy();
    });
    req.on('error', reject);
    req.flushHeaders();
  });
}

export function badInputSuite(sb) {
  describe('bad input', () => {
    it('answers each malformed request with a clear 4xx, writes nothing and keeps serving', async () => {
      const user = await newUser(sb, 'bad');
      const url = `${sb.backendUrl}/rest/v1/user_watchlists`;
      const auth = { apikey: sb.backendKey, Authorization: `Bearer ${user.session.access_token}`, 'Content-Type': 'application/json' };
      const expired = signToken(sb, { sub: user.id, role: 'authenticated', aud: 'authenticated', exp: Math.floor(Date.now() / 1000) - 10 });
      const forged = signToken({ ...sb, jwtSecret: 'not-the-secret' }, { sub: user.id, role: 'service_role' });
      const cases = [
        ['malformed JSON', { method: 'POST', headers: auth, body: '{"name": ' }, 400, 'PGRST102'],
        ['wrong type', { method: 'POST', headers: auth, body: '{"name":"x","sort_order":"first"}' }, 400, '22P02'],
        ['unknown column', { method: 'POST', headers: auth, body: '{"name":"x","owner":1}' }, 400, 'PGRST204'],
        ['array for update', { method: 'PATCH', headers: auth, body: '[1]', query: '?id=eq.00000000-0000-0000-0000-000000000000' }, 400, 'PGRST102'],
        ['update without filter', { method: 'PATCH', headers: auth, body: '{"name":"x"}' }, 400, '21000'],
        ['missing API key', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"name":"x"}' }, 401, 'no_api_key'],
        ['expired token', { method: 'POST', headers: { ...auth, Authorization: `Bearer ${expired}` }, body: '{"name":"x"}' }, 401, 'PGRST303'],
        ['forged token', { method: 'POST', headers: { ...auth, Authorization: `Bearer ${forged}` }, body: '{"name":"x"}' }, 401, 'PGRST301'],
        ['anon may not write', { method: 'POST', headers: { ...auth, Authorization: `Bearer ${sb.backendKey}` }, body: '{"name":"x"}' }, 401, '42501'],
        ['bad filter grammar', { method: 'GET', headers: auth, query: '?or=(name.eq.x' }, 400, 'PGRST100'],
        // A NUL would cut the value short in PostgreSQL; a broken escape has no meaning.
        ['NUL byte in a filter value', { method: 'GET', headers: auth, query: '?name=eq.a%00b' }, 400, 'PGRST100'],
        ['broken escape in a filter value', { method: 'GET', headers: auth, query: '?name=eq.%zz' }, 400, 'PGRST100'],
        ['unknown table', { method: 'GET', headers: auth, query: '', path: 'pg_shadow' }, 404, 'PGRST205'],
      ];
      for (const [name, init, status, code] of cases) {
        const target = (init.path ? `${sb.backendUrl}/rest/v1/${init.path}` : url) + (init.query ?? '');
        const res = await fetch(target, init);
        assert.equal(res.status, status, name);
        const text = await res.text();
        if (code) assert.equal(JSON.parse(text).code, code, `${name}: ${text}`);
      }
      // An oversized body is refused from its announced length, before it is read.
      assert.equal(await announcedBodyStatus(url, auth, 8 << 20), 413);
      const rows = await user.client.from('user_watchlists').select('id');
      assert.deepEqual(rows.data, [], 'nothing was written');
      assert.equal((await fetch(`${sb.backendUrl}/health`)).status, 200);
    });

    it('refuses auth requests without a valid API key and with broken bodies', async () => {
      const base = `${sb.backendUrl}/auth/v1`;
      const noKey = await fetch(`${base}/token?grant_type=password`, { method: 'POST', body: '{}' });
      assert.equal(noKey.status, 401);
      const broken = await fetch(`${base}/signup`, { method: 'POST', headers: { apikey: sb.backendKey }, body: '{"email":' });
      assert.equal(broken.status, 400);
      const grant = await fetch(`${base}/token?grant_type=implicit`, { method: 'POST', headers: { apikey: sb.backendKey }, body: '{}' });
      assert.equal(grant.status, 400);
    });
  });
}
