// The agent against a throwaway sandbox (database, engine, agent): questions
// answered from the engine's market with recommendations stored first,
// refusals, ownership, and decisions including one on an expired row.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../../../..');
// Oil is held closed, so the closed-market refusal does not depend on the clock.
const CLOSED = 'USOIL';

let sb, A, demo, other;

function startSandbox() {
  const out = execFileSync(join(repo, 'kv-sandbox/tests/start-sandbox.sh'), ['--json'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, KV_ENGINE_CLOSED_SYMBOLS: CLOSED },
  });
  const info = JSON.parse(out.trim().split('\n').pop());
  info.secrets = JSON.parse(readFileSync(join(info.dir, 'secrets.json'), 'utf8'));
  info.settings = JSON.parse(readFileSync(info.json, 'utf8'));
  return info;
}

function psql(sql, ...params) {
  // Values go in as psql variables, quoted by psql itself.
  const args = ['-X', '-At', '-F', '|', '-h', '127.0.0.1', '-p', String(sb.pgPort), '-U', 'kv_admin', '-d', 'korvane'];
  params.forEach((v, i) => args.push('-v', `p${i + 1}=${v}`));
  return execFileSync('psql', args, {
    input: sql, encoding: 'utf8', env: { ...process.env, PGPASSWORD: sb.secrets.pg_password },
  }).trim();
}

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
function token(userId, metadata = {}) {
  const now = Math.floor(Date.now() / 1000);
  const head = b64({ alg: 'HS256', typ: 'JWT' });
  const body = b64({ sub: userId, role: 'authenticated', aud: 'authenticated', iat: now, exp: now + 3600, user_metadata: metadata });
  return `${head}.${body}.${createHmac('sha256', sb.secrets.jwt_secret).update(`${head}.${body}`).digest('base64url')}`;
}

async function call(path, { tok, body, headers = {}, method = 'POST' } = {}) {
  const h = { ...headers };
  if (body !== undefined) h['Content-Type'] = 'application/json';
  if (tok) h.Authorization = `Bearer ${tok}`;
  const res = await fetch(A + path, { method, headers: h, body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body) });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, json, headers: res.headers };
}

const ask = (prompt, who = demo) => call('/agent/recommend', { tok: who.token, body: { sub_account_id: who.sub, prompt } });

before(() => {
  sb = startSandbox();
  A = sb.settings.agentUrl;
  assert.ok(A, 'sandbox.json names no agentUrl');
  const [userId, sub] = psql(`select u.id, s.id from auth.users u join master_accounts m on m.user_id = u.id
    join sub_accounts s on s.master_account_id = m.id
    where u.email = :'p1' and s.account_type = 'real' and s.status = 'active' order by s.created_at limit 1`, sb.settings.demoEmail).split('|');
  const [ou, os] = psql(`select m.user_id, s.id from sub_accounts s join master_accounts m on m.id = s.master_account_id
    where m.user_id <> :'p1' and s.status = 'active' limit 1`, userId).split('|');
  demo = { userId, sub, token: token(userId) };
  other = { userId: ou, sub: os, token: token(ou) };
});

after(() => {
  if (sb) execFileSync(join(repo, 'kv-sandbox/tests/stop-sandbox.sh'), [sb.dir], { stdio: 'ignore' });
});

describe('the service', () => {
  test('answers health and CORS for the desktop origin', async () => {
    assert.equal((await call('/health', { method: 'GET' })).status, 200);
    const pre = await fetch(A + '/agent/recommend', {
      method: 'OPTIONS',
      headers: { Origin: 'kv://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
    assert.ok(pre.status < 300);
    assert.equal(pre.headers.get('access-control-allow-origin'), 'kv://localhost');
  });

  test('refuses requests without a session, malformed bodies and other users\' sub-accounts', async () => {
    const cases = [
      [{ body: { sub_account_id: demo.sub, prompt: 'gold' } }, 401, /UNAUTHORIZED/],
      [{ tok: demo.token, body: '{"sub_account_id":' }, 400, /BAD_REQUEST/],
      [{ tok: demo.token, body: { sub_account_id: 'x', prompt: 'gold' } }, 400, /UUID/],
      [{ tok: demo.token, body: { sub_account_id: other.sub, prompt: 'gold' } }, 404, /SUB_ACCOUNT_NOT_FOUND/],
    ];
    for (const [req, status, error] of cases) {
      const r = await call('/agent/recommend', req);
      assert.equal(r.status, status, JSON.stringify(r.json));
      assert.match(r.json.error, error);
    }
  });
});

describe('questions', () => {
  let rec;

  test('"Should I buy bitcoin?" gets a recommendation, stored before the answer', async () => {
    const r = await ask('Should I buy bitcoin?');
    assert.equal(r.status, 200, JSON.stringify(r.json));
    assert.match(r.json.runId, /^[0-9a-f-]{36}$/);
    assert.equal(r.json.recommendationIds.length, 1, r.json.answer);
    assert.match(r.json.answer, /BTCUSD/);
    const [id] = r.json.recommendationIds;
    const row = psql(`select user_id, sub_account_id, run_id, symbol, direction, coalesce(suggested_lots, 0), suggested_sl, suggested_tp,
      confidence, status, expires_at > now() + interval '10 minutes', rationale from ai_recommendations where id = :'p1'`, id).split('|');
    const [user, sub, run, symbol, direction, lots, sl, tp, confidence, status, fresh, rationale] = row;
    assert.deepEqual([user, sub, run, symbol, status, fresh], [demo.userId, demo.sub, r.json.runId, 'BTCUSD', 'pending', 't']);
    const quote = await (await fetch(`${sb.settings.engineUrl}/v1/market/quotes?symbols=BTCUSD`)).json();
    const mid = (quote.quotes[0].bid + quote.quotes[0].ask) / 2;
    if (direction === 'buy') assert.ok(Number(sl) < mid && mid < Number(tp), `${sl} < ${mid} < ${tp}`);
    else assert.ok(Number(tp) < mid && mid < Number(sl), `${tp} < ${mid} < ${sl}`);
    assert.ok(Number(confidence) > 0 && Number(confidence) <= 1);
    // Lots on the 0.01 grid (0 when the agent suggests no volume).
    assert.ok(Math.abs(Number(lots) * 100 - Math.round(Number(lots) * 100)) < 1e-9, lots);
    assert.match(rationale, /RSI\(14\)/);
    rec = id;
  });

  test('answers in the asker\'s language', async () => {
    const cases = [
      ['Стоит ли покупать биткоин?', /[А-Яа-я]/],
      ['比特币的止损该设在哪里？', /[\u4e00-\u9fff]/],
      ['ما رأيك في البيتكوين؟', /[\u0600-\u06ff]/],
      ['¿Debo vender bitcoin?', /(Comprar|Vender) BTCUSD/],
    ];
    for (const [prompt, script] of cases) {
      const r = await ask(prompt);
      assert.equal(r.status, 200);
      assert.match(r.json.answer, script, r.json.answer);
    }
  });

  test('refuses honestly: a closed market, an unknown instrument, no instrument', async () => {
    const cases = [
      ['Should I buy oil?', /USOIL market is closed/],
      ['Should I buy XYZ?', /don't know the instrument "XYZ"/],
      ['Should I buy?', /couldn't find an instrument/],
      ['', /KorvAI/],
    ];
    for (const [prompt, says] of cases) {
      const r = await ask(prompt);
      assert.equal(r.status, 200, JSON.stringify(r.json));
      assert.match(r.json.answer, says);
      assert.deepEqual(r.json.recommendationIds, []);
    }
  });

  test('decisions: recorded once, another user cannot decide, an expired row answers EXPIRED', async () => {
    const decide = (id, status, who = demo) => call(`/agent/recommendations/${encodeURIComponent(id)}/decision`, { tok: who.token, body: { status } });
    assert.ok(rec, 'the recommendation test did not run');
    assert.equal((await decide(rec, 'accepted', other)).status, 404);
    assert.equal((await decide(rec, 'accepted')).status, 200);
    assert.equal(psql(`select status || '|' || (decided_at is not null) from ai_recommendations where id = :'p1'`, rec), 'accepted|true');
    assert.equal((await decide(rec, 'accepted')).status, 200); // a repeated request
    const again = await decide(rec, 'dismissed');
    assert.equal(again.status, 409);
    assert.match(again.json.error, /ALREADY_DECIDED/);
    assert.equal((await decide(rec, 'expired')).status, 400);

    const stale = psql(`insert into ai_recommendations (user_id, sub_account_id, symbol, direction, confidence, expires_at)
      values (:'p1', :'p2', 'EURUSD', 'buy', 0.6, now() - interval '1 minute') returning id`, demo.userId, demo.sub).split('\n')[0];
    const late = await decide(stale, 'accepted');
    assert.equal(late.status, 409);
    assert.match(late.json.error, /EXPIRED/);
    assert.equal(psql(`select status from ai_recommendations where id = :'p1'`, stale), 'expired');
    assert.equal((await decide('no-such-id', 'dismissed')).status, 404);
  });
});
