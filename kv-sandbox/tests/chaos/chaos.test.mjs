// Money across crashes: clients trade, transfer and withdraw with Idempotency-Keys while
// the engine, then the gateway, are killed with SIGKILL and PostgreSQL is shut down
// immediately, each brought back by the sandbox's launcher. Afterwards every service answers, and the database holds exactly what the
// clients were told: each answered open is one position, no position exists that no
// answer named, each close is booked once, each withdrawal is one pending transaction,
// and every wallet's balance is its starting balance plus the money booked since.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { userToken } from '../../engine/tests/integration/sandbox_client.mjs';
import { Broker } from './services.mjs';
import { Mover, Trader } from './traders.mjs';

const TRADERS = 6;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const money = (x) => Math.round(Number(x) * 100) / 100;

let broker;
before(async () => {
  broker = new Broker();
  await broker.start();
});
after(async () => {
  await broker?.stop();
});

function newUser(b, label) {
  const userId = b.psql(`insert into auth.users (email) values ('chaos-${label}-${Date.now()}@example.test') returning id`).split('\n')[0];
  const [masterId, number] = b.psql(`select id, account_number from master_accounts where user_id = '${userId}'`).split('|');
  const demo = b.psql(`select id from sub_accounts where master_account_id = '${masterId}' and account_type = 'demo'`);
  return { userId, masterId, number, demo, token: userToken(b.sb, userId, 4 * 3600) };
}

// A real wallet funded through a deposit row, so its ledger and balance agree from the start.
function fund(b, masterId, subId, amount) {
  b.psql(`with l as (insert into account_ledger (master_account_id, sub_account_id, type, amount, comment)
    values ('${masterId}', ${subId ? `'${subId}'` : 'null'}, 'deposit', ${amount}, 'Chaos funding') returning 1)
    update ${subId ? `sub_accounts set balance = balance + ${amount} where id = '${subId}'`
    : `master_accounts set balance = balance + ${amount} where id = '${masterId}'`}`);
}

const balanceOf = (b, table, id) => money(b.psql(`select balance from ${table} where id = '${id}'`));

test('answered trades, transfers and withdrawals survive killed services exactly once', { timeout: 420000 }, async () => {
  const b = broker;
  const instrument = b.psql(`select id from instruments where symbol = 'EURUSD'`);
  const traders = [];
  for (let i = 0; i < TRADERS; i++) {
    const u = newUser(b, `t${i}`);
    traders.push(new Trader(b.engineUrl, { token: u.token, sub: u.demo, instrument, symbol: 'EURUSD' }));
  }
  const m = newUser(b, 'mover');
  const realA = b.psql(`insert into sub_accounts (master_account_id, account_type, created_at) values ('${m.masterId}', 'real', clock_timestamp()) returning id`).split('\n')[0];
  const realB = b.psql(`insert into sub_accounts (master_account_id, account_type, created_at) values ('${m.masterId}', 'real', clock_timestamp()) returning id`).split('\n')[0];
  fund(b, m.masterId, null, 2000);
  fund(b, m.masterId, realA, 1000);
  fund(b, m.masterId, realB, 1000);
  const mover = new Mover(b.engineUrl, { token: m.token, a: realA, b: realB, masterLabel: `master_account ${m.number}` });

  const start = Object.fromEntries(traders.map((t) => [t.sub, balanceOf(b, 'sub_accounts', t.sub)]));
  const since = b.psql('select clock_timestamp()');

  let stopped = false;
  const running = [...traders.map((t) => t.run(() => stopped)), mover.run(() => stopped)];
  // The gateway serves the terminal's reads while it trades: a reader keeps asking it.
  let gatewayAnswers = 0;
  const reading = (async () => {
    while (!stopped) {
      try {
        const r = await fetch(`${b.gatewayUrl}/health`, { signal: AbortSignal.timeout(2000) });
        if (r.ok) gatewayAnswers += 1;
      } catch { /* down */ }
      await sleep(200);
    }
  })();

  const chaos = [];
  const note = (what) => chaos.push(`${what} at ${traders.reduce((n, t) => n + t.opens.length, 0)} opens`);
  try {
    await sleep(3000);
    note('engine SIGKILL');
    await b.crash('engine');
    await sleep(3000);
    note('engine SIGKILL');
    await b.crash('engine');
    await sleep(3000);
    note('gateway SIGKILL');
    await b.crash('gateway');
    await sleep(3000);
    note('PostgreSQL immediate shutdown');
    await b.crashDatabase();
    await sleep(4000);
  } finally {
    // Also when a step fails: the clients stop, so the suite ends by itself.
    stopped = true;
  }
  await Promise.all([...running, reading]);

  assert.ok(await b.healthy(), 'every service answers again');
  for (const t of traders) await t.closeAll();

  const unanswered = [...traders.flatMap((t) => [...t.opens, ...t.closes]), ...mover.transfers, ...mover.withdrawals]
    .filter((r) => !r.answered);
  assert.deepEqual(unanswered, [], 'every request got an answer in the end');

  const opened = traders.reduce((n, t) => n + t.opens.filter((o) => o.positionId).length, 0);
  const closes = traders.reduce((n, t) => n + t.closes.filter((c) => c.status === 200).length, 0);
  const replays = traders.reduce((n, t) => n + t.opens.filter((o) => o.replay).length, 0);
  console.log(`chaos: ${chaos.join('; ')}; ${opened} positions opened, ${closes} closes, ${replays} opens answered ` +
    `from a stored answer, ${mover.transfers.length} transfers, ${mover.withdrawals.length} withdrawals, ` +
    `${gatewayAnswers} gateway answers; writes cut off by the database crash and found ` +
    `committed: ${b.engineLog(/but it was committed/g)}, rolled back: ${b.engineLog(/\(rolled back\)/g)}`);
  assert.ok(opened > 20, `the clients traded (${opened} opens)`);

  for (const t of traders) {
    // Each answered open is one position, and every position of the account was answered.
    const answered = t.opens.filter((o) => o.positionId).map((o) => o.positionId).sort();
    assert.equal(new Set(answered).size, answered.length, 'no two opens were answered with the same position');
    const stored = b.psql(`select id from positions where sub_account_id = '${t.sub}' order by id`).split('\n').filter(Boolean);
    assert.deepEqual(stored, answered, `positions of ${t.sub} are exactly the answered opens`);
    // Nothing stays open: every close was applied (and the closes above found each position).
    assert.equal(b.psql(`select count(*) from positions where sub_account_id = '${t.sub}' and status = 'open'`), '0');
    // One commission per position, however many times its open was retried.
    const twice = b.psql(`select count(*) from (select position_id from account_ledger where sub_account_id = '${t.sub}'
      and type = 'commission' group by position_id having count(*) > 1) x`);
    assert.equal(twice, '0', 'no position was charged twice');
    // Balance = start + closed profit + ledger rows booked since (commissions, swaps).
    const booked = money(b.psql(`select coalesce((select sum(pnl_closed) from positions where sub_account_id = '${t.sub}'), 0)
      + coalesce((select sum(amount) from account_ledger where sub_account_id = '${t.sub}' and created_at >= '${since}'), 0)`));
    assert.equal(balanceOf(b, 'sub_accounts', t.sub), money(start[t.sub] + booked), `balance of ${t.sub} = start + booked`);
  }

  // Transfers and withdrawals: each wallet's balance is the sum of its ledger (it was
  // funded through the ledger), each answered move is booked once, and none without one.
  const ledger = (sub) => money(b.psql(`select coalesce(sum(amount), 0) from account_ledger
    where master_account_id = '${m.masterId}' and sub_account_id ${sub ? `= '${sub}'` : 'is null'}`));
  assert.equal(balanceOf(b, 'master_accounts', m.masterId), ledger(null), 'master wallet = its ledger');
  for (const sub of [realA, realB]) assert.equal(balanceOf(b, 'sub_accounts', sub), ledger(sub), `${sub} = its ledger`);
  const okTransfers = mover.transfers.filter((r) => r.status === 200).length;
  assert.equal(Number(b.psql(`select count(*) from account_ledger where master_account_id = '${m.masterId}'
    and type = 'internal_transfer_out'`)), okTransfers, 'one transfer booked per answered transfer');
  const okKeys = mover.withdrawals.filter((r) => r.status === 200).map((r) => r.key).sort();
  const storedKeys = b.psql(`select provider_reference from transactions where master_account_id = '${m.masterId}'
    order by provider_reference`).split('\n').filter(Boolean);
  assert.deepEqual(storedKeys, okKeys, 'one pending withdrawal per answered withdrawal');
});
