// Tournaments against a throwaway sandbox whose quick tournaments last 20 seconds:
// the schedule, join and rebuy refusals, fees and prizes in the ledger exactly once,
// and a tournament that ends while a position is open.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { call, psql, startSandbox, stopSandbox, userToken, uuid } from './sandbox_client.mjs';

const QUICK_SECONDS = 20;
const WAIT = (QUICK_SECONDS * 3 + 30) * 1000;

let sb, E, demo, token, otherToken, btc;

before(() => {
  process.env.KV_TOURNAMENT_QUICK_SECONDS = String(QUICK_SECONDS);
  process.env.KV_ENGINE_BOTS = 'off';  // nobody else joins: ranks and prizes are exact
  sb = startSandbox();
  E = sb.engineUrl;
  const [userId, masterId] = psql(sb, `select u.id, m.id from auth.users u join master_accounts m on m.user_id = u.id
    where u.email = '${sb.settings.demoEmail.replace(/'/g, "''")}'`).split('|');
  demo = { userId, masterId };
  token = userToken(sb, userId);
  const other = psql(sb, `select m.user_id from master_accounts m where m.user_id <> '${userId}' limit 1`);
  otherToken = userToken(sb, other);
  btc = psql(sb, `select id from instruments where symbol = 'BTCUSD'`);
});

after(() => stopSandbox(sb));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const list = async (tok = token) => (await call(E, 'GET', '/tournaments', { token: tok })).json.tournaments;
const setWallet = (amount) => psql(sb, `update master_accounts set balance = ${amount} where id = '${demo.masterId}'`);
const wallet = () => Number(psql(sb, `select balance from master_accounts where id = '${demo.masterId}'`));
const ledger = (type, extra = '') =>
  psql(sb, `select amount from account_ledger where master_account_id = '${demo.masterId}' and type = '${type}' ${extra}
    order by created_at`).split('\n').filter(Boolean).map(Number);

async function until(what, check, timeoutMs = WAIT) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(500);
  }
}

describe('schedule', () => {
  test('a daily sprint, a weekly tournament and a quick one starting soon are always listed', async () => {
    const all = await until('the schedule', async () => {
      const l = await list();
      return l?.length >= 5 ? l : null;
    });
    const names = all.map((t) => t.name).join(' | ');
    assert.match(names, /Daily Sprint/);
    assert.match(names, /Weekly Championship/);
    const soon = all.find((t) => t.name.startsWith('Quick Fire') && t.status === 'enrollment');
    assert.ok(soon, names);
    assert.ok(Date.parse(soon.starts_at) - Date.now() <= QUICK_SECONDS * 1000);
    assert.deepEqual(soon.payout_weights, [60, 40]);
    assert.equal(soon.payout_top_n, 2);
    assert.equal(soon.my_entry, null);
  });
});

describe('join and rebuy', () => {
  let weekly, entry;

  test('joining refused: unknown tournament, wallet short of the fee (nothing booked)', async () => {
    weekly = (await list()).find((t) => t.name.startsWith('Weekly') && t.status === 'running');
    assert.ok(weekly);
    assert.equal(weekly.buy_in_real, 25);
    const unknown = await call(E, 'POST', `/tournaments/${uuid()}/join`, { token, body: {} });
    assert.deepEqual([unknown.status, unknown.json], [404, { error: 'TOURNAMENT_NOT_FOUND' }]);
    setWallet(10);
    const short = await call(E, 'POST', `/tournaments/${weekly.id}/join`, { token, body: {} });
    assert.deepEqual([short.status, short.json], [422, { error: 'INSUFFICIENT_FUNDS' }]);
    assert.equal(wallet(), 10);
    assert.equal(psql(sb, `select count(*) from kv_engine.tournament_entries where tournament_id = '${weekly.id}'`), '0');
  });

  test('joining charges the fee once and opens a demo tournament account; a second join is refused', async () => {
    setWallet(1000);
    const joined = await call(E, 'POST', `/tournaments/${weekly.id}/join`, { token, body: {} });
    assert.equal(joined.status, 200, joined.text);
    const again = await call(E, 'POST', `/tournaments/${weekly.id}/join`, { token, body: {} });
    assert.deepEqual([again.status, again.json], [409, { error: 'ALREADY_JOINED' }]);
    assert.equal(wallet(), 975);
    assert.deepEqual(ledger('tournament_entry_fee'), [-25]);
    entry = (await list()).find((t) => t.id === weekly.id).my_entry;
    assert.equal(entry.status, 'active');
    assert.equal(entry.sub_account_id, joined.json.sub_account_id);
    assert.equal(psql(sb, `select account_type, leverage, balance::float8, is_tournament, status from sub_accounts
      where id = '${entry.sub_account_id}'`), 'demo|200|50000|t|active');
    const close = await call(E, 'POST', `/sub-accounts/${entry.sub_account_id}/close`, { token, body: {} });
    assert.deepEqual([close.status, close.json], [409, { error: 'SUB_IS_TOURNAMENT_ACCOUNT' }]);
  });

  test('rebuy refused above the threshold and for another user; at the threshold it tops up and charges the wallet', async () => {
    const path = `/tournaments/entries/${entry.id}/rebuy`;
    const above = await call(E, 'POST', path, { token, body: {} });
    assert.deepEqual([above.status, above.json], [422, { error: 'REBUY_ABOVE_THRESHOLD' }]);
    const stranger = await call(E, 'POST', path, { token: otherToken, body: {} });
    assert.deepEqual([stranger.status, stranger.json], [404, { error: 'ENTRY_NOT_FOUND' }]);
    // Losses bring the account down to 40 % of its start: the threshold itself qualifies.
    psql(sb, `update sub_accounts set balance = 20000 where id = '${entry.sub_account_id}'`);
    const ok = await call(E, 'POST', path, { token, body: {} });
    assert.equal(ok.status, 200, ok.text);
    assert.deepEqual([ok.json.balance, ok.json.rebuys_count], [50000, 1]);
    assert.equal(wallet(), 965);
    assert.deepEqual(ledger('tournament_rebuy_fee'), [-10]);
    assert.deepEqual(ledger('tournament_rebuy'), [30000]);
    const summary = await call(E, 'GET', `/sub-accounts/${entry.sub_account_id}/summary`, { token });
    assert.equal(summary.json.balance, 50000);
    const repeat = await call(E, 'POST', path, { token, body: {} });
    assert.equal(repeat.json.error, 'REBUY_ABOVE_THRESHOLD');
    const board = await call(E, 'GET', `/tournaments/${weekly.id}/leaderboard?limit=100`, { token });
    const mine = board.json.leaderboard.find((r) => r.user_id === demo.userId);
    // Rebuys count as losses: 50000 now, less the start and the 30000 added.
    assert.deepEqual([mine.rank_position, mine.realized_pnl, mine.rebuys_count], [1, -30000, 1]);
  });
});

describe('a quick tournament ending with a position open', () => {
  test('the position closes at the end price, ranks freeze and the prize is paid once', async () => {
    const quick = (await list()).find((t) => t.name.startsWith('Quick Fire') && t.status === 'enrollment'
      && Date.parse(t.starts_at) - Date.now() > 3000);
    assert.ok(quick);
    const joined = await call(E, 'POST', `/tournaments/${quick.id}/join`, { token, body: {} });
    assert.equal(joined.status, 200, joined.text);
    const sub = joined.json.sub_account_id;
    await until('the start', async () => (await list()).find((t) => t.id === quick.id).status === 'running');
    const buy = await call(E, 'POST', '/orders', {
      token, key: uuid(), body: {
        sub_account_id: sub, instrument_id: btc, symbol: 'BTCUSD', side: 'buy', order_type: 'market',
        time_in_force: 'fok', quantity_lots: 0.01, price: null, stop_limit_price: null, stop_loss: null,
        take_profit: null, reduce_only: false, hedge: false, comment: '',
      },
    });
    assert.equal(buy.status, 200, buy.text);
    await until('the end', async () => (await list()).find((t) => t.id === quick.id).status === 'finished');

    const [status, closePrice, pnl] = psql(sb, `select status, close_price is not null, pnl_closed::float8
      from positions where sub_account_id = '${sub}'`).split('|');
    assert.deepEqual([status, closePrice], ['closed', 't']);
    const [subStatus, balance] = psql(sb, `select status, balance::float8 from sub_accounts where id = '${sub}'`).split('|');
    assert.equal(subStatus, 'suspended');
    const commission = Number(psql(sb, `select coalesce(sum(amount), 0)::float8 from account_ledger
      where sub_account_id = '${sub}' and type = 'commission'`));
    // Counted once: the balance is the start plus the closed profit plus the (negative) commission.
    assert.ok(Math.abs(Number(balance) - (5000 + Number(pnl) + commission)) < 0.011, `${balance} ${pnl} ${commission}`);
    const [rank, finalPnl, prize] = psql(sb, `select final_rank, final_pnl::float8, prize::float8
      from kv_engine.tournament_entries where sub_account_id = '${sub}'`).split('|');
    assert.deepEqual([rank, Number(finalPnl)], ['1', Math.round((Number(balance) - 5000) * 100) / 100]);
    assert.equal(Number(prize), 60);
    const board = await call(E, 'GET', `/tournaments/${quick.id}/leaderboard?limit=100`, { token });
    assert.deepEqual(board.json.leaderboard.map((r) => [r.rank_position, r.realized_pnl]), [[1, Number(finalPnl)]]);

    const late = await call(E, 'POST', '/orders', {
      token, key: uuid(), body: {
        sub_account_id: sub, instrument_id: btc, symbol: 'BTCUSD', side: 'buy', order_type: 'market',
        time_in_force: 'fok', quantity_lots: 0.01, price: null, stop_limit_price: null, stop_loss: null,
        take_profit: null, reduce_only: false, hedge: false, comment: '',
      },
    });
    assert.equal(late.status, 403);
    assert.match(late.json.error, /^ACCOUNT_INACTIVE/);
    await sleep(3000);  // a few more timer passes pay nothing more
    assert.deepEqual(ledger('tournament_prize', `and comment like '%${quick.name}%'`), [60]);
  });
});

describe('prizes of a quick tournament with several entrants and a tie', () => {
  const makeUser = (tag) => {
    const id = uuid();
    psql(sb, `insert into auth.users (id, instance_id, aud, role, email, encrypted_password, email_confirmed_at,
      raw_app_meta_data, raw_user_meta_data, created_at) values ('${id}', '00000000-0000-0000-0000-000000000000',
      'authenticated', 'authenticated', '${tag}-${id.slice(0, 8)}@prize.test', 'x', now(), '{}', '{}', now())`);
    const master = psql(sb, `select id from master_accounts where user_id = '${id}'`);
    return { tag, id, master, token: userToken(sb, id) };
  };
  const walletOf = (u) => Number(psql(sb, `select balance from master_accounts where id = '${u.master}'`));
  const prizesOf = (u) => psql(sb, `select amount::float8 from account_ledger where master_account_id = '${u.master}'
    and type = 'tournament_prize' order by created_at`).split('\n').filter(Boolean).map(Number);

  test('ranks with the tie rule, each prize on the right wallet once, nothing below the paid places, close at the end quote', async () => {
    const quick = (await list()).find((t) => t.name.startsWith('Quick Fire') && t.status === 'enrollment'
      && Date.parse(t.starts_at) - Date.now() > 5000);
    assert.ok(quick);
    // Joined in this order; "first" and "second" never trade, so they tie at zero.
    const [first, second, trader, winner] = ['first', 'second', 'trader', 'winner'].map(makeUser);
    for (const u of [first, second, trader, winner]) {
      const joined = await call(E, 'POST', `/tournaments/${quick.id}/join`, { token: u.token, body: {} });
      assert.equal(joined.status, 200, `${u.tag}: ${joined.text}`);
      u.sub = joined.json.sub_account_id;
      u.wallet = walletOf(u);
      await sleep(20);
    }
    await until('the start', async () => (await list()).find((t) => t.id === quick.id).status === 'running');
    // Results: the winner is 250 up, the trader 100 down and holds a position to the end.
    psql(sb, `update sub_accounts set balance = balance + 250 where id = '${winner.sub}'`);
    psql(sb, `update sub_accounts set balance = balance - 100 where id = '${trader.sub}'`);
    const buy = await call(E, 'POST', '/orders', {
      token: trader.token, key: uuid(), body: {
        sub_account_id: trader.sub, instrument_id: btc, symbol: 'BTCUSD', side: 'buy', order_type: 'market',
        time_in_force: 'fok', quantity_lots: 0.01, price: null, stop_limit_price: null, stop_loss: null,
        take_profit: null, reduce_only: false, hedge: false, comment: '',
      },
    });
    assert.equal(buy.status, 200, buy.text);

    // The quotes around the end, to compare the closing price with.
    const endsAt = Date.parse(quick.ends_at);
    const bids = [];
    let done = false;
    const watching = (async () => {
      while (!done) {
        if (Date.now() > endsAt - 2000) {
          const q = (await call(E, 'GET', '/v1/market/quotes?symbols=BTCUSD')).json.quotes[0];
          if (q) bids.push({ at: Date.parse(q.timestamp), bid: q.bid });
        }
        await sleep(50);
      }
    })();
    await until('the end', async () => (await list()).find((t) => t.id === quick.id).status === 'finished');
    done = true;
    await watching;

    const ranks = [first, second, trader, winner].map((u) =>
      psql(sb, `select final_rank || ' ' || prize::float8 from kv_engine.tournament_entries where sub_account_id = '${u.sub}'`));
    // Places: 250, then the tie at 0 to the earlier entry, then the loss. Two places are paid, 60/40 of 100.
    assert.deepEqual(ranks, ['2 40', '3 0', '4 0', '1 60']);
    assert.deepEqual([first, second, trader, winner].map((u) => Math.round((walletOf(u) - u.wallet) * 100) / 100), [40, 0, 0, 60]);
    assert.deepEqual([first, second, trader, winner].map(prizesOf), [[40], [], [], [60]]);
    const board = await call(E, 'GET', `/tournaments/${quick.id}/leaderboard?limit=100`, { token: first.token });
    assert.deepEqual(board.json.leaderboard.map((r) => r.user_id), [winner.id, first.id, second.id, trader.id]);

    // The open position closed at the end, at a bid quoted then.
    const [closedAt, closePrice] = psql(sb, `select (extract(epoch from closed_at) * 1000)::bigint, close_price::float8
      from positions where sub_account_id = '${trader.sub}' and status = 'closed'`).split('|').map(Number);
    assert.ok(closedAt >= endsAt && closedAt - endsAt < 5000, `closed ${closedAt - endsAt} ms after the end`);
    const around = bids.filter((q) => q.at >= endsAt - 1000 && q.at <= closedAt + 1000).map((q) => q.bid);
    assert.ok(around.length > 0, 'quotes seen around the end');
    assert.ok(closePrice >= Math.min(...around) && closePrice <= Math.max(...around),
      `close ${closePrice} outside the bids ${Math.min(...around)}..${Math.max(...around)} around the end`);

    await sleep(3000);  // later timer passes pay nothing more
    assert.deepEqual([first, second, trader, winner].map(prizesOf), [[40], [], [], [60]]);
  });
});
