// Engine against a throwaway sandbox: stream greeting and heartbeat, subscriptions,
// candles paging, trading through REST seen in the database and on the stream,
// idempotent replays, ownership, market sessions, and a crash with restart.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  call, freePort, openStream, uuid, psql, sign, startEngine, startSandbox, stopSandbox, userToken, waitHealthy,
} from './sandbox_client.mjs';

// Ceiling for anything the engine pushes by itself: generous, so that a loaded
// machine slows the suite down instead of failing it.
const WAIT = 20000;

let sb, E, demo, other, token, otherToken, ids;

before(() => {
  sb = startSandbox();
  E = sb.engineUrl;
  const [userId, masterId] = psql(sb, `select u.id, m.id from auth.users u join master_accounts m on m.user_id = u.id
    where u.email = '${sb.settings.demoEmail.replace(/'/g, "''")}'`).split('|');
  const sub = psql(sb, `select id from sub_accounts where master_account_id = '${masterId}'
    and account_type = 'real' and status = 'active' order by created_at limit 1`);
  demo = { userId, masterId, sub };
  const [ou, os] = psql(sb, `select m.user_id, s.id from sub_accounts s join master_accounts m on m.id = s.master_account_id
    where m.user_id <> '${userId}' and s.status = 'active' limit 1`).split('|');
  other = { userId: ou, sub: os };
  token = userToken(sb, userId);
  otherToken = userToken(sb, ou);
  ids = Object.fromEntries(psql(sb, `select symbol, id from instruments where symbol in ('EURUSD', 'BTCUSD', 'XAUUSD')`)
    .split('\n').map((l) => l.split('|')));
});

after(() => stopSandbox(sb));

const order = (over = {}) => ({
  sub_account_id: demo.sub, instrument_id: ids.BTCUSD, symbol: 'BTCUSD', side: 'buy', order_type: 'market',
  time_in_force: 'fok', quantity_lots: 0.01, price: null, stop_limit_price: null, stop_loss: null, take_profit: null,
  reduce_only: false, hedge: false, comment: '', ...over,
});

async function greeted(tok = token, sub = demo.sub) {
  const s = openStream(E);
  await s.opened;
  s.send({ type: 'hello', token: tok, sub_account_id: sub, client: 'web', version: '1.0' });
  await s.next((m) => m.type === 'ready', WAIT);
  return s;
}

describe('service basics', () => {
  test('health and CORS for the desktop origin, preflight included', async () => {
    assert.equal((await call(E, 'GET', '/health')).status, 200);
    const pre = await fetch(E + '/orders', {
      method: 'OPTIONS',
      headers: { Origin: 'kv://localhost', 'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization,content-type,idempotency-key' },
    });
    assert.ok(pre.status < 300);
    assert.equal(pre.headers.get('access-control-allow-origin'), 'kv://localhost');
    assert.match(pre.headers.get('access-control-allow-headers') || '', /idempotency-key/i);
  });

  test('requests without a valid token are refused', async () => {
    for (const tok of [undefined, 'not-a-token', userToken(sb, demo.userId, -120), sign('wrong-secret', { sub: demo.userId, role: 'authenticated', exp: 9e9 })]) {
      const r = await call(E, 'GET', `/sub-accounts/${demo.sub}/summary`, { token: tok });
      assert.equal(r.status, 401);
      assert.match(r.json.error, /^UNAUTHORIZED/);
    }
  });
});

describe('stream', () => {
  test('bad, expired or missing token closes with 4001', async () => {
    for (const tok of ['garbage', userToken(sb, demo.userId, -120), '']) {
      const s = openStream(E);
      await s.opened;
      s.send({ type: 'hello', token: tok, sub_account_id: demo.sub, client: 'web', version: '1.0' });
      const ev = await Promise.race([s.closing, new Promise((r) => setTimeout(() => r(null), WAIT))]);
      assert.ok(ev, 'socket closed');
      assert.equal(ev.code, 4001);
    }
  });

  test('greeting, initial pushes and heartbeat', async () => {
    const s = await greeted();
    const status = await s.next((m) => m.type === 'market_status', WAIT, { fromStart: true });
    assert.notEqual(status.parcial, true);
    assert.ok(Object.keys(status.estado).length >= 150);
    const account = await s.next((m) => m.type === 'account_update', WAIT, { fromStart: true });
    assert.equal(account.sub_account_id, demo.sub);
    assert.equal(account.margin_call_level, 100);
    const positions = await s.next((m) => m.type === 'positions_update', WAIT, { fromStart: true });
    assert.equal(positions.is_full_snapshot, true);
    s.send({ type: 'ping', ts: Date.now() });
    await s.next((m) => m.type === 'pong', WAIT);
    s.close();
  });

  test('only subscribed instruments tick, again and again, with fresh timestamps', async () => {
    const s = await greeted();
    s.send({ type: 'setSubscriptions', symbols: ['BTCUSD', 'EURUSD'].sort(), reqId: String(Date.now()) });
    const snap = await s.next((m) => m.type === 'snapshot' && m.quotes[ids.BTCUSD], WAIT);
    assert.ok(snap.quotes[ids.BTCUSD].ask > snap.quotes[ids.BTCUSD].bid);
    // Crypto trades around the clock: its quote keeps coming, at least as a keep-alive.
    let btc = 0;
    await s.next((m) => {
      if (m.type !== 'tick') return false;
      for (const [id, q] of Object.entries(m.quotes)) {
        assert.ok([ids.BTCUSD, ids.EURUSD].includes(id), `unsubscribed ${id} ticked`);
        assert.ok(Math.abs(Date.parse(q.timestamp) - Date.now()) < 15000);
        if (id === ids.BTCUSD) btc++;
      }
      return btc >= 3;
    }, WAIT);
    s.close();
  });

  test('chart subscription feeds the forming candle', async () => {
    const s = await greeted();
    s.send({ type: 'setChartSubscription', instrument_id: ids.BTCUSD, timeframes: ['1m'] });
    const c = await s.next((m) => m.type === 'candle_update' && m.instrument_id === ids.BTCUSD, WAIT);
    assert.equal(c.timeframe, '1m');
    assert.equal(c.candle.ts_ms % 60000, 0);
    assert.ok(c.candle.h >= c.candle.l);
    s.close();
  });
});

describe('stream subscriptions', () => {
  // The engine handles a connection's messages in order: once the pong is back,
  // everything sent before it has taken effect.
  async function settled(s) {
    const ts = Date.now();
    s.send({ type: 'ping', ts });
    await s.next((m) => m.type === 'pong' && m.ts === ts, WAIT);
    return s.frames.length;
  }

  test('a cell changing timeframe unsubscribes the old one; an instrument no cell shows streams no candles', async () => {
    const s = await greeted();
    s.send({ type: 'setSubscriptions', symbols: ['BTCUSD'], reqId: String(Date.now()) });
    s.send({ type: 'setChartSubscription', instrument_id: ids.BTCUSD, timeframes: ['1m'] });
    await s.next((m) => m.type === 'candle_update' && m.timeframe === '1m', WAIT);
    s.send({ type: 'setChartSubscription', instrument_id: ids.BTCUSD, timeframes: ['1h'] });
    let from = await settled(s);
    // Two market cycles after the change have pushed 1h candles (or ticks): no 1m since.
    let seen = 0;
    await s.next((m) => (m.type === 'tick' || m.type === 'candle_update') && ++seen >= 4, WAIT);
    const after = s.frames.slice(from);
    assert.ok(after.some((m) => m.type === 'candle_update' && m.timeframe === '1h'), 'the new timeframe streams');
    assert.ok(!after.some((m) => m.type?.startsWith('candle') && m.timeframe === '1m'), 'the old timeframe stopped');

    s.send({ type: 'removeChartSubscription', instrument_id: ids.BTCUSD });
    from = await settled(s);
    let ticks = 0;
    await s.next((m) => m.type === 'tick' && ++ticks >= 3, WAIT);
    assert.ok(!s.frames.slice(from).some((m) => m.type?.startsWith('candle')), 'no candles once no cell shows it');
    s.close();
  });

  test('price_alert_triggered reaches only sessions greeted with its sub-account', async () => {
    const second = (await call(E, 'POST', `/master-accounts/${demo.masterId}/sub-accounts`, { token,
      body: { account_type: 'demo', display_currency: 'USD', leverage: 100 } })).json.id;
    const mine = await greeted(token, demo.sub);
    const sibling = await greeted(token, second);
    const bid = (await call(E, 'GET', '/v1/market/quotes?symbols=BTCUSD')).json.quotes[0].bid;
    const alert = await call(E, 'POST', '/price-alerts', { token, body: { sub_account_id: demo.sub, instrument_id: ids.BTCUSD,
      symbol: 'BTCUSD', price: Math.round(bid * 0.5 * 100) / 100, direction: 'above' } });
    assert.equal(alert.status, 200, alert.text);
    await mine.next((m) => m.type === 'price_alert_triggered' && m.alert_id === alert.json.id, WAIT);
    await settled(sibling);
    assert.ok(!sibling.frames.some((m) => m.type === 'price_alert_triggered'), 'another sub-account hears nothing');
    mine.close();
    sibling.close();
  });

  test("another user's alert id answers 404 before its body is even read", async () => {
    const bid = (await call(E, 'GET', '/v1/market/quotes?symbols=BTCUSD')).json.quotes[0].bid;
    const alert = await call(E, 'POST', '/price-alerts', { token, body: { sub_account_id: demo.sub, instrument_id: ids.BTCUSD,
      symbol: 'BTCUSD', price: Math.round(bid * 3 * 100) / 100, direction: 'above' } });
    assert.equal(alert.status, 200, alert.text);
    const raw = await fetch(`${E}/price-alerts/${alert.json.id}`, { method: 'PATCH',
      headers: { Authorization: `Bearer ${otherToken}`, 'Content-Type': 'application/json' }, body: '{oops' });
    assert.equal(raw.status, 404);
    assert.equal((await call(E, 'DELETE', `/price-alerts/${alert.json.id}`, { token: otherToken })).status, 404);
    assert.equal((await call(E, 'DELETE', `/price-alerts/${uuid()}`, { token })).status, 404);
    assert.equal(psql(sb, `select is_active from price_alerts where id = '${alert.json.id}'`), 't');
    assert.equal((await call(E, 'DELETE', `/price-alerts/${alert.json.id}`, { token })).status, 200);
  });
});

describe('market data', () => {
  test('candles page backwards with an exclusive before, oldest first', async () => {
    const first = await call(E, 'GET', '/v1/market/candles?symbol=EURUSD&tf=1m&limit=100');
    assert.equal(first.status, 200);
    const a = first.json.candles;
    assert.equal(a.length, 100);
    for (let i = 1; i < a.length; i++) assert.ok(a[i].ts > a[i - 1].ts);
    const older = (await call(E, 'GET', `/v1/market/candles?symbol=EURUSD&tf=1m&limit=100&before=${a[0].ts}`)).json.candles;
    assert.equal(older.length, 100);
    assert.ok(older.at(-1).ts < a[0].ts);
    const wide = (await call(E, 'GET', '/v1/market/candles?symbol=%23AAPL&tf=1d&limit=5000')).json.candles;
    assert.equal(wide.length, 1000, 'limit clamps to 1000 and daily history reaches years back');
    const prev = (await call(E, 'GET', '/v1/market/candles?symbol=EURUSD&tf=1d&limit=2')).json.candles;
    assert.equal(prev.length, 2);
    assert.ok(prev[0].close > 0);
    assert.equal((await call(E, 'GET', '/v1/market/candles?symbol=EURUSD&tf=2h')).status, 400);
    assert.equal((await call(E, 'GET', '/v1/market/candles?symbol=NOPE&tf=1m')).status, 404);
  });

  test('quotes by symbol, case-insensitive', async () => {
    const r = await call(E, 'GET', '/v1/market/quotes?symbols=eurusd,%20BTCUSD ,NOPE');
    assert.deepEqual(r.json.quotes.map((q) => q.symbol).sort(), ['BTCUSD', 'EURUSD']);
    for (const q of r.json.quotes) assert.ok(q.bid > 0 && q.ask > q.bid);
  });
});

describe('trading', () => {
  test('a market order is stored before the answer and shows on the stream', async () => {
    const s = await greeted();
    const r = await call(E, 'POST', '/orders', { token, key: uuid(), body: order() });
    assert.equal(r.status, 200, r.text);
    const id = r.json.position.id;
    assert.equal(psql(sb, `select status || ' ' || quantity_lots from positions where id = '${id}'`), 'open 0.01');
    const full = await s.next((m) => m.type === 'positions_update' && m.is_full_snapshot && m.positions.some((p) => p.id === id),
      WAIT, { fromStart: true });
    assert.ok(full);
    const partial = await s.next((m) => m.type === 'positions_update' && m.is_full_snapshot === false, WAIT);
    assert.ok(partial.positions.some((p) => p.id === id));
    const closed = await call(E, 'POST', `/positions/${id}/close`, { token, key: uuid(), body: {} });
    assert.equal(closed.status, 200, closed.text);
    assert.equal(psql(sb, `select status from positions where id = '${id}'`), 'closed');
    s.close();
  });

  test('replaying an Idempotency-Key executes once and returns the first answer', async () => {
    const key = uuid();
    const before = Number(psql(sb, `select count(*) from positions where sub_account_id = '${demo.sub}'`));
    const [a, b] = await Promise.all([
      call(E, 'POST', '/orders', { token, key, body: order({ idempotency_key: key }) }),
      call(E, 'POST', '/orders', { token, key, body: order({ idempotency_key: key }) }),
    ]);
    const c = await call(E, 'POST', '/orders', { token, key, body: order({ quantity_lots: 0.02 }) });
    assert.equal(a.status, 200);
    assert.deepEqual(a.json, b.json);
    assert.deepEqual(a.json, c.json);
    assert.equal(c.headers.get('x-idempotent-replay'), 'true');
    const afterCount = Number(psql(sb, `select count(*) from positions where sub_account_id = '${demo.sub}'`));
    assert.equal(afterCount, before + 1);
  });

  test('a replayed key gets the first answer even where running the request again would be refused', async () => {
    const opened = await call(E, 'POST', '/orders', { token, key: uuid(), body: order() });
    const id = opened.json.position.id;
    const key = uuid();
    const first = await call(E, 'POST', `/positions/${id}/close`, { token, key, body: {} });
    assert.equal(first.status, 200, first.text);
    // The position is gone now: without the key this close is refused as unknown.
    const again = await call(E, 'POST', `/positions/${id}/close`, { token, key, body: {} });
    assert.equal(again.status, 200, again.text);
    assert.deepEqual(again.json, first.json);
    assert.equal(again.headers.get('x-idempotent-replay'), 'true');
    // A refusal is an answer too: kept under its key and replayed as it was.
    const refusedKey = uuid();
    const refused = await call(E, 'POST', '/orders', { token, key: refusedKey, body: order({ quantity_lots: 0.001 }) });
    assert.equal(refused.status, 400, refused.text);
    const replayed = await call(E, 'POST', '/orders', { token, key: refusedKey, body: order() });
    assert.deepEqual([replayed.status, replayed.json], [refused.status, refused.json]);
    assert.equal(replayed.headers.get('x-idempotent-replay'), 'true');
  });

  test("another user's accounts answer like unknown ones", async () => {
    const mine = await call(E, 'POST', '/orders', { token, body: order() });
    const pos = mine.json.position.id;
    const cases = [
      [await call(E, 'POST', '/orders', { token, body: order({ sub_account_id: other.sub }) }), 404, 'SUB_ACCOUNT_NOT_FOUND'],
      [await call(E, 'POST', '/orders', { token, body: order({ sub_account_id: uuid() }) }), 404, 'SUB_ACCOUNT_NOT_FOUND'],
      [await call(E, 'GET', `/sub-accounts/${other.sub}/summary`, { token }), 404, 'SUB_ACCOUNT_NOT_FOUND'],
      [await call(E, 'POST', `/positions/${pos}/close`, { token: otherToken, body: {} }), 404, 'ORDER_NOT_FOUND'],
      [await call(E, 'POST', `/sub-accounts/${demo.sub}/close`, { token: otherToken, body: {} }), 404, 'SUB_ACCOUNT_NOT_FOUND'],
    ];
    for (const [r, status, code] of cases) {
      assert.equal(r.status, status, r.text);
      assert.equal(r.json.error, code);
    }
    assert.equal(psql(sb, `select status from positions where id = '${pos}'`), 'open');
  });

  test('malformed bodies get a 400 with a reason and change nothing', async () => {
    for (const body of [{ ...order(), side: 'long' }, { ...order(), quantity_lots: 'lots' }, { ...order(), order_type: undefined }]) {
      const r = await call(E, 'POST', '/orders', { token, body });
      assert.equal(r.status, 400);
      assert.match(r.json.error, /^BAD_REQUEST:/);
    }
    const raw = await fetch(E + '/orders', { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: '{oops' });
    assert.equal(raw.status, 400);
  });

  test('a market held closed refuses orders and closes with MARKET_CLOSED and shows in market_status', async () => {
    // A second engine on the same database with EURUSD held closed, whatever the clock says.
    const port = freePort(sb);
    const url = `http://127.0.0.1:${port}`;
    const engine = startEngine(sb, port, { KV_ENGINE_CLOSED_SYMBOLS: 'eurusd', KV_ENGINE_BOTS: 'off' });
    try {
      await waitHealthy(url);
      const s = openStream(url);
      await s.opened;
      s.send({ type: 'hello', token, sub_account_id: demo.sub, client: 'web', version: '1.0' });
      const status = await s.next((m) => m.type === 'market_status', WAIT);
      s.close();
      assert.equal(status.estado[ids.EURUSD], true);
      assert.equal(status.estado[ids.BTCUSD], false);
      const r = await call(url, 'POST', '/orders', { token, body: order({ instrument_id: ids.EURUSD, symbol: 'EURUSD', quantity_lots: 0.01 }) });
      assert.equal(r.status, 403, r.text);
      assert.equal(r.json.error, 'MARKET_CLOSED:EURUSD');
    } finally {
      engine.kill('SIGTERM');
    }
  });
});

describe('accounts', () => {
  test('sub-account creation, balances, display currency and closing codes', async () => {
    const key = uuid();
    const body = { account_type: 'demo', display_currency: 'EUR', leverage: 200, idempotency_key: key, initial_deposit: 2500 };
    const made = await call(E, 'POST', `/master-accounts/${demo.masterId}/sub-accounts`, { token, key, body });
    assert.equal(made.status, 200, made.text);
    const again = await call(E, 'POST', `/master-accounts/${demo.masterId}/sub-accounts`, { token, key, body });
    assert.deepEqual(again.json, made.json);
    const id = made.json.id;
    assert.equal(psql(sb, `select account_type || ' ' || currency || ' ' || leverage || ' ' || balance::float8 || ' ' || status
      from sub_accounts where id = '${id}'`), 'demo EUR 200 2500 active');
    assert.equal(psql(sb, `select count(*) from sub_accounts where master_account_id = '${demo.masterId}'
      and login_number = ${made.json.sub_account.login_number}`), '1');
    assert.equal(psql(sb, `select type || ' ' || amount::float8 from account_ledger where sub_account_id = '${id}'`), 'demo_funding 2500');
    const balances = await call(E, 'GET', `/master-accounts/${demo.masterId}/sub-balances`, { token });
    assert.equal(balances.json.balances[id], 2500);
    const master = await call(E, 'GET', `/master-accounts/${demo.masterId}/balance`, { token });
    assert.equal(typeof master.json.balance, 'number');

    for (const [bad, reason] of [[{ ...body, leverage: 300 }, /^Leverage must be 50, 100, 200 or 500\.$/], [{ ...body, account_type: 'gold' }, /^Account type must be real or demo\.$/],
      [{ ...body, initial_deposit: -5 }, /^Initial deposit must be between/]]) {
      const r = await call(E, 'POST', `/master-accounts/${demo.masterId}/sub-accounts`, { token, body: bad });
      assert.equal(r.status, 400);
      assert.match(r.json.error, reason);
    }
    assert.equal((await call(E, 'POST', `/master-accounts/${demo.masterId}/display-currency`, { token, body: { display_currency: 'CHF' } })).status, 200);
    assert.equal(psql(sb, `select display_currency from master_accounts where id = '${demo.masterId}'`), 'CHF');
    assert.equal((await call(E, 'POST', `/master-accounts/${demo.masterId}/display-currency`, { token, body: { display_currency: 'XXX' } })).status, 400);

    // A real account funded by another service (a transfer in the database) cannot close.
    const real = (await call(E, 'POST', `/master-accounts/${demo.masterId}/sub-accounts`, { token,
      body: { account_type: 'real', display_currency: 'USD', leverage: 100 } })).json.id;
    psql(sb, `select kv_meta.transfer_master_to_sub('${demo.masterId}', '${real}', 25)`);
    const withMoney = await call(E, 'POST', `/sub-accounts/${real}/close`, { token, body: {} });
    assert.equal(withMoney.json.error, 'SUB_HAS_BALANCE');
    assert.equal((await call(E, 'GET', `/sub-accounts/${real}/summary`, { token })).json.balance, 25);
    const closed = await call(E, 'POST', `/sub-accounts/${id}/close`, { token, body: {} });
    assert.equal(closed.status, 200, closed.text);
    assert.equal(psql(sb, `select status from sub_accounts where id = '${id}'`), 'closed');
    assert.equal((await call(E, 'POST', `/sub-accounts/${id}/close`, { token, body: {} })).json.error, 'SUB_ACCOUNT_ALREADY_CLOSED');
  });

  test('summary and the drawdown limit', async () => {
    const set = await call(E, 'POST', `/sub-accounts/${demo.sub}/max-drawdown`, { token, body: { risk_max_drawdown_pct: 12.5 } });
    assert.equal(set.status, 200, set.text);
    const summary = (await call(E, 'GET', `/sub-accounts/${demo.sub}/summary`, { token })).json;
    assert.equal(summary.risk_max_drawdown_pct, 12.5);
    for (const field of ['balance', 'equity', 'margin_used', 'free_margin', 'peak_equity', 'high_water_mark'])
      assert.equal(typeof summary[field], 'number', field);
    assert.equal(summary.currency, 'USD');
    const bad = await call(E, 'POST', `/sub-accounts/${demo.sub}/max-drawdown`, { token, body: { risk_max_drawdown_pct: 140 } });
    assert.equal(bad.status, 400);
    assert.match(bad.text, /from 0 to 100/);  // shown to the user as it is
  });
});

describe('price alerts', () => {
  test('create, move, trigger on the stream and delete', async () => {
    const s = await greeted();
    const bid = (await call(E, 'GET', '/v1/market/quotes?symbols=BTCUSD')).json.quotes[0].bid;
    const far = await call(E, 'POST', '/price-alerts', { token, body: { sub_account_id: demo.sub, instrument_id: ids.BTCUSD,
      symbol: 'BTCUSD', price: Math.round(bid * 1.5 * 100) / 100, direction: 'above' } });
    assert.equal(far.status, 200, far.text);
    assert.equal(psql(sb, `select is_active from price_alerts where id = '${far.json.id}'`), 't');
    // Moving it below the bid makes an "above" alert fire on the next cycle.
    const moved = await call(E, 'PATCH', `/price-alerts/${far.json.id}`, { token, body: { price: Math.round(bid * 0.5 * 100) / 100 } });
    assert.equal(moved.status, 200, moved.text);
    const hit = await s.next((m) => m.type === 'price_alert_triggered' && m.alert_id === far.json.id, WAIT, { fromStart: true });
    assert.equal(hit.direction, 'above');
    assert.equal(psql(sb, `select is_active || ' ' || (triggered_at is not null) from price_alerts where id = '${far.json.id}'`), 'false true');
    assert.equal((await call(E, 'DELETE', `/price-alerts/${far.json.id}`, { token })).status, 200);
    assert.equal((await call(E, 'DELETE', `/price-alerts/${far.json.id}`, { token })).status, 404);
    const offTick = await call(E, 'POST', '/price-alerts', { token, body: { sub_account_id: demo.sub, instrument_id: ids.BTCUSD,
      symbol: 'BTCUSD', price: 1.001, direction: 'below' } });
    assert.equal(offTick.status, 400);
    const foreign = await call(E, 'POST', '/price-alerts', { token, body: { sub_account_id: other.sub, instrument_id: ids.BTCUSD,
      symbol: 'BTCUSD', price: 1000, direction: 'below' } });
    assert.equal(foreign.status, 404);
    s.close();
  });
});

describe('recovery', () => {
  // The account as a greeted stream receives it: summary and open positions from
  // one snapshot of the engine's memory. Figures that move with the quote (profit,
  // margin, equity) are left out; what a restart must restore exactly is kept.
  async function accountState(url) {
    const s = openStream(url);
    await s.opened;
    s.send({ type: 'hello', token, sub_account_id: demo.sub, client: 'web', version: '1.0' });
    const account = await s.next((m) => m.type === 'account_update' && m.sub_account_id === demo.sub, WAIT, { fromStart: true });
    const positions = await s.next((m) => m.type === 'positions_update' && m.is_full_snapshot, WAIT, { fromStart: true });
    s.close();
    const marginOfPositions = positions.positions.reduce((sum, p) => sum + p.margin_used, 0);
    assert.ok(Math.abs(account.margin_used - marginOfPositions) < 0.01, `margin ${account.margin_used} is the positions' ${marginOfPositions}`);
    const kept = ({ pnl_floating, margin_used, ...p }) => p;  // eslint-disable-line no-unused-vars
    return {
      balance: account.balance,
      profit_realized: account.profit_realized,
      is_close_only: account.is_close_only,
      positions: positions.positions.map(kept).sort((a, b) => a.ticket - b.ticket),
    };
  }
  const pendingOrders = () => psql(sb, `select id || ' ' || quantity_lots::float8 || ' ' || price::float8 from orders
    where sub_account_id = '${demo.sub}' and status = 'pending' order by id`);

  test('an engine killed mid-session restarts with nothing lost', async () => {
    const port = freePort(sb);
    const url = `http://127.0.0.1:${port}`;
    // Beside the sandbox's engine on the same database: its bots would trade the
    // same leaders twice, so this one runs none and the state compared is ours alone.
    const env = { KV_ENGINE_BOTS: 'off' };
    let engine = startEngine(sb, port, env);
    try {
      await waitHealthy(url);
      const opened = await call(url, 'POST', '/orders', { token, key: uuid(), body: order({ quantity_lots: 0.02 }) });
      assert.equal(opened.status, 200, opened.text);
      const pos = opened.json.position.id;
      const ask = (await call(url, 'GET', '/v1/market/quotes?symbols=BTCUSD')).json.quotes[0].ask;
      const limitPrice = Math.round(ask * 0.8 * 100) / 100;
      const pending = await call(url, 'POST', '/orders', { token, key: uuid(),
        body: order({ order_type: 'limit', time_in_force: 'gtc', price: limitPrice }) });
      assert.equal(pending.status, 200, pending.text);
      const stopLoss = Math.round(ask * 0.5 * 100) / 100;
      const modified = await call(url, 'POST', `/positions/${pos}/modify`, { token, body: { stop_loss: stopLoss, take_profit: null } });
      assert.equal(modified.status, 200, modified.text);
      const before = await accountState(url);
      const ours = before.positions.find((p) => p.id === pos);
      assert.deepEqual([ours.quantity_lots, ours.stop_loss, ours.take_profit], [0.02, stopLoss, null]);
      const ordersBefore = pendingOrders();
      assert.ok(ordersBefore.split('\n').includes(`${pending.json.order.id} 0.01 ${limitPrice}`), ordersBefore);

      engine.kill('SIGKILL');
      await new Promise((r) => engine.once('exit', r));
      engine = startEngine(sb, port, env);
      await waitHealthy(url);

      // Balance, realised profit and every open position (entry, size, stops) as they were.
      assert.deepEqual(await accountState(url), before);
      assert.equal(pendingOrders(), ordersBefore);
      // The restarted engine holds the position and the order in memory again.
      const cancel = await call(url, 'POST', `/orders/${pending.json.order.id}/cancel`, { token, body: {} });
      assert.equal(cancel.status, 200, cancel.text);
      const close = await call(url, 'POST', `/positions/${pos}/close`, { token, key: uuid(), body: {} });
      assert.equal(close.status, 200, close.text);
      assert.equal(psql(sb, `select status from orders where id = '${pending.json.order.id}'`), 'cancelled');
    } finally {
      engine.kill('SIGTERM');
    }
  });
});
