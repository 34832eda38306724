// Triggers across an engine crash: positions with stops and take-profits, trailing
// stops, pending orders and price alerts set just before a SIGKILL are watched again by
// the restarted engine, fire once, and leave the account's money consistent; the
// seeded bots trade again after the restart.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { call, userToken, uuid } from '../../engine/tests/integration/sandbox_client.mjs';
import { Broker } from './services.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const money = (x) => Math.round(Number(x) * 100) / 100;
const SYMBOL = 'BTCUSD';

let broker;
before(async () => {
  broker = new Broker();
  await broker.start();
});
after(async () => {
  await broker?.stop();
});

async function quote(b) {
  for (let i = 0; i < 50; i++) {
    const r = await call(b.engineUrl, 'GET', `/v1/market/quotes?symbols=${SYMBOL}`);
    const q = r.json?.quotes?.[0];
    if (q) return q;
    await sleep(100);
  }
  throw new Error('no quote');
}

async function until(what, fn, timeoutMs = 90000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (fn()) return;
    await sleep(250);
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('stops, trailing stops, pending orders and alerts set before a crash fire once after it', { timeout: 300000 }, async () => {
  const b = broker;
  const userId = b.psql(`insert into auth.users (email) values ('restart-${uuid()}@example.test') returning id`).split('\n')[0];
  const sub = b.psql(`select s.id from sub_accounts s join master_accounts m on m.id = s.master_account_id
    where m.user_id = '${userId}' and s.account_type = 'demo'`);
  const token = userToken(b.sb, userId);
  const instrument = b.psql(`select id from instruments where symbol = '${SYMBOL}'`);
  const tick = Number(b.psql(`select tick_size from instruments where symbol = '${SYMBOL}'`)) || 0.01;
  const post = (path, body) => call(b.engineUrl, 'POST', path, { token, body, key: uuid() });
  const level = (x) => Math.round(x / tick) * tick;
  const start = money(b.psql(`select balance from sub_accounts where id = '${sub}'`));
  const since = b.psql('select clock_timestamp()');
  const botTrades = () => Number(b.psql(`select count(*) from positions
    where sub_account_id in (select sub_account_id from kv_engine.bot_accounts)`));
  const botsBefore = botTrades();

  // Levels three hundredths of a percent away: the market reaches one side within seconds.
  const q = await quote(b);
  const gap = q.bid * 0.0003;
  const positions = [];
  for (const side of ['buy', 'sell']) {
    const r = await post('/orders', {
      sub_account_id: sub, instrument_id: instrument, symbol: SYMBOL, side, order_type: 'market', quantity_lots: 0.01,
      // Past the spread on the far side: a buy's take-profit above the ask, a sell's below the bid.
      stop_loss: level(side === 'buy' ? q.bid - gap : q.ask + gap), take_profit: level(side === 'buy' ? q.ask + gap : q.bid - gap),
    });
    assert.equal(r.status, 200, r.text);
    positions.push(r.json.position.id);
  }
  // A trailing stop: it only follows the price up, then fires when the price falls back.
  const trailed = await post('/orders', {
    sub_account_id: sub, instrument_id: instrument, symbol: SYMBOL, side: 'buy', order_type: 'market', quantity_lots: 0.01,
  });
  assert.equal(trailed.status, 200, trailed.text);
  positions.push(trailed.json.position.id);
  const pips = Math.max(1, Math.round(gap / tick));
  const modify = await call(b.engineUrl, 'POST', `/positions/${trailed.json.position.id}/modify`, {
    token, body: { trailing_type: 'pips', trailing_value: pips, stop_loss: level(q.bid - gap), take_profit: level(q.ask + 2 * gap) },
  });
  assert.equal(modify.status, 200, modify.text);
  const orders = [];
  for (const [side, price] of [['buy', level(q.ask - gap)], ['sell', level(q.bid + gap)]]) {
    const r = await post('/orders', {
      sub_account_id: sub, instrument_id: instrument, symbol: SYMBOL, side, order_type: 'limit', quantity_lots: 0.01, price,
    });
    assert.equal(r.status, 200, r.text);
    orders.push(r.json.order.id);
  }
  const alerts = [];
  for (const [direction, price] of [['above', level(q.bid + gap)], ['below', level(q.bid - gap)]]) {
    const r = await call(b.engineUrl, 'POST', '/price-alerts', {
      token, body: { sub_account_id: sub, instrument_id: instrument, direction, price },
    });
    assert.equal(r.status, 200, r.text);
    alerts.push(r.json.id ?? r.json.alert?.id);
  }

  await b.crash('engine');

  const closed = () => Number(b.psql(`select count(*) from positions where id in (${positions.map((p) => `'${p}'`).join(',')})
    and status = 'closed'`));
  await until('the stops to fire', () => closed() === positions.length);
  // A pending order fires when the price comes to it, one of the two at least.
  await until('a pending order to fill', () => Number(b.psql(`select count(*) from orders
    where id in (${orders.map((o) => `'${o}'`).join(',')}) and status = 'filled'`)) >= 1);
  await until('an alert to fire', () => Number(b.psql(`select count(*) from price_alerts
    where sub_account_id = '${sub}' and not is_active`)) >= 1);

  // Each filled order made one position; a crash made none twice.
  const perOrder = b.psql(`select o.id, o.status, count(p.id) from orders o left join positions p on p.id = o.position_id
    where o.id in (${orders.map((o) => `'${o}'`).join(',')}) group by o.id, o.status`).split('\n');
  for (const row of perOrder) {
    const [, status, n] = row.split('|');
    assert.equal(n, status === 'filled' ? '1' : '0', `order ${row}`);
  }
  assert.equal(b.psql(`select count(*) from positions where sub_account_id = '${sub}'`), String(positions.length +
    perOrder.filter((r) => r.split('|')[1] === 'filled').length), 'no position beyond the opens and the fills');
  // The restarted engine no longer holds what fired: closing a fired position is refused.
  const again = await call(b.engineUrl, 'POST', `/positions/${positions[0]}/close`, { token, body: {}, key: uuid() });
  assert.equal(again.status, 404, again.text);
  // Fired alerts fire once: a triggered alert stays inactive with one trigger time.
  assert.equal(b.psql(`select count(*) from price_alerts where sub_account_id = '${sub}' and not is_active and triggered_at is null`), '0');

  // Close what the fills opened, then: balance = start + closed profit + ledger rows since.
  for (const id of b.psql(`select id from positions where sub_account_id = '${sub}' and status = 'open'`).split('\n').filter(Boolean)) {
    const r = await call(b.engineUrl, 'POST', `/positions/${id}/close`, { token, body: {}, key: uuid() });
    assert.equal(r.status, 200, r.text);
  }
  const booked = money(b.psql(`select coalesce((select sum(pnl_closed) from positions where sub_account_id = '${sub}'), 0)
    + coalesce((select sum(amount) from account_ledger where sub_account_id = '${sub}' and created_at >= '${since}'), 0)`));
  assert.equal(money(b.psql(`select balance from sub_accounts where id = '${sub}'`)), money(start + booked));

  // The seeded bots pick up trading after the restart.
  await until('the bots to trade again', () => botTrades() > botsBefore, 120000);
});
