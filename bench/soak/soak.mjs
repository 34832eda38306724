// Soak: many traders at once for a long while against a throwaway sandbox. Each trader
// is its own user with a funded master wallet and two real sub-accounts; it opens and
// closes market positions, moves money between its sub-accounts and watches the stream.
// Printed: requests per second, p50/p99 per operation, errors, the engine's and the
// gateway's CPU and memory at the start and the end, the machine's load, and at the end
// whether every wallet's balance equals the money booked to it.
//
//   node bench/soak/soak.mjs [--minutes N] [--traders N]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import {
  call, openStream, psql, startSandbox, stopSandbox, userToken, uuid,
} from '../../kv-sandbox/engine/tests/integration/sandbox_client.mjs';

const { values: args } = parseArgs({
  options: { minutes: { type: 'string', default: '10' }, traders: { type: 'string', default: '200' } },
});
const MINUTES = Number(args.minutes);
const TRADERS = Number(args.traders);
if (!(MINUTES > 0) || !(TRADERS > 0)) throw new Error('--minutes and --traders take positive numbers');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- measuring -------------------------------------------------------------------
const samples = new Map();  // operation -> latencies (ms)
const errors = new Map();   // operation -> { status or message -> count }
function record(op, ms, failure) {
  if (!samples.has(op)) samples.set(op, []);
  samples.get(op).push(ms);
  if (failure) {
    const e = errors.get(op) ?? {};
    e[failure] = (e[failure] ?? 0) + 1;
    errors.set(op, e);
  }
}
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

function processFigures(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpuTicks = Number(fields[11]) + Number(fields[12]);  // utime + stime
  const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  return { cpuTicks, rssKb: rss };
}
// CPU share over a window (percent of one core) and memory at its end.
async function cpuOver(pids, ms = 5000) {
  const before = Object.fromEntries(Object.entries(pids).map(([n, p]) => [n, processFigures(p)]));
  const t0 = Date.now();
  await sleep(ms);
  const secs = (Date.now() - t0) / 1000;
  const out = {};
  for (const [n, p] of Object.entries(pids)) {
    const now = processFigures(p);
    out[n] = { cpu: ((now.cpuTicks - before[n].cpuTicks) / 100 / secs) * 100, rssMb: now.rssKb / 1024 };
  }
  return out;
}
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// ---- set-up ------------------------------------------------------------------------
function makeTraders(sb) {
  // Users are made the way sign-up leaves them (the database's provisioning of the
  // master wallet and demo account runs on the auth row), in one statement: the
  // gateway's sign-up limits a client to a few sign-ups a minute and waits for the
  // e-mail link. Each gets a funded master and two funded real sub-accounts.
  // Two statements: the wallets the auth rows' trigger makes are not visible to the
  // statement that inserted them (nor are a statement's own inserted rows to its updates,
  // so the sub-accounts are inserted with their balance).
  const tag = `soak-${Date.now()}`;
  psql(sb, `insert into auth.users (email)
    select '${tag}-' || g || '@example.test' from generate_series(1, ${TRADERS}) g`);
  const rows = psql(sb, `select m.user_id, m.id, m.account_number from master_accounts m
    join auth.users u on u.id = m.user_id where u.email like '${tag}-%'`).split('\n');
  const traders = rows.map((r) => {
    const [userId, masterId, number] = r.split('|');
    return { userId, masterId, number };
  });
  psql(sb, `
    with t(master) as (select unnest(array[${traders.map((t) => `'${t.masterId}'::uuid`).join(',')}])),
    s as (insert into sub_accounts (master_account_id, account_type, balance, created_at)
      select master, 'real', 5000, clock_timestamp() from t, generate_series(1, 2) returning id, master_account_id),
    l as (insert into account_ledger (master_account_id, sub_account_id, type, amount, comment)
      select master, null, 'deposit', 10000, 'Soak funding' from t
      union all select master_account_id, id, 'deposit', 5000, 'Soak funding' from s returning 1),
    mb as (update master_accounts set balance = balance + 10000 where id in (select master from t) returning 1)
    select count(*) from l, mb`);
  const subs = psql(sb, `select master_account_id, id from sub_accounts where account_type = 'real'
    and master_account_id in (${traders.map((t) => `'${t.masterId}'`).join(',')}) order by created_at`).split('\n');
  for (const t of traders) t.subs = [];
  const byMaster = new Map(traders.map((t) => [t.masterId, t]));
  for (const r of subs) {
    const [master, id] = r.split('|');
    byMaster.get(master).subs.push(id);
  }
  for (const t of traders) t.token = userToken(sb, t.userId, 6 * 3600);
  return traders;
}

// ---- one trader ------------------------------------------------------------------
async function timed(op, fn) {
  const t0 = performance.now();
  try {
    const r = await fn();
    record(op, performance.now() - t0, r.status >= 400 ? String(r.status) + (r.json?.error ? ` ${String(r.json.error).slice(0, 60)}` : '') : null);
    return r;
  } catch (e) {
    record(op, performance.now() - t0, e.cause?.code ?? e.message);
    return { status: 0 };
  }
}

async function trade(E, t, instruments, until) {
  const stream = openStream(E);
  let frames = 0;
  stream.ws.addEventListener('message', () => { frames += 1; });
  try {
    await stream.opened;
    stream.send({ type: 'hello', token: t.token, sub_account_id: t.subs[0], client: 'web', version: '1.0' });
    stream.send({ type: 'setSubscriptions', symbols: instruments.map((i) => i.symbol).sort(), reqId: '1' });
  } catch {
    record('stream', 0, 'connect failed');
  }
  const open = [];
  let n = 0;
  // Spread the traders' first requests over a couple of seconds.
  await sleep(Math.random() * 2000);
  while (Date.now() < until) {
    n += 1;
    const inst = instruments[n % instruments.length];
    if (n % 5 === 0) {
      const [from, to] = n % 2 ? t.subs : [...t.subs].reverse();
      const key = uuid();
      await timed('transfer', () => call(E, 'POST', '/internal-transfers', {
        token: t.token, key,
        body: { from_sub_account_id: from, to_sub_account_id: to, amount: 1 + (n % 9), currency: 'USD', comment: 'Soak', idempotency_key: key },
      }));
    } else if (open.length >= 3 || (open.length > 0 && n % 2 === 0)) {
      const id = open.shift();
      await timed('close', () => call(E, 'POST', `/positions/${id}/close`, { token: t.token, key: uuid(), body: {} }));
    } else {
      const r = await timed('open', () => call(E, 'POST', '/orders', {
        token: t.token, key: uuid(),
        body: { sub_account_id: t.subs[0], instrument_id: inst.id, symbol: inst.symbol, side: n % 2 ? 'buy' : 'sell', order_type: 'market', quantity_lots: 0.01 },
      }));
      if (r.status === 200 && r.json?.position?.id) open.push(r.json.position.id);
    }
    // About one request every two seconds per trader, as a person clicking would not exceed.
    await sleep(1500 + Math.random() * 1000);
  }
  for (const id of open) await timed('close', () => call(E, 'POST', `/positions/${id}/close`, { token: t.token, key: uuid(), body: {} }));
  if (stream.closed) record('stream', 0, `closed ${stream.closed.code}`);
  stream.close();
  return frames;
}

// ---- run ---------------------------------------------------------------------------
const sb = startSandbox();
try {
  const E = sb.engineUrl;
  const pids = Object.fromEntries(['engine', 'gateway'].map((n) => [n, Number(readFileSync(join(sb.dir, 'run', `${n}.pid`), 'utf8'))]));
  const instruments = psql(sb, `select id, symbol from instruments where symbol in ('EURUSD', 'GBPUSD', 'USDJPY', 'XAUUSD', 'BTCUSD')`)
    .split('\n').map((r) => { const [id, symbol] = r.split('|'); return { id, symbol }; });
  const traders = makeTraders(sb);
  console.log(`soak: ${traders.length} traders for ${MINUTES} min on ${instruments.length} instruments; machine load ${load()} ` +
    '(the machine is shared: other work runs beside this)');
  const atStart = await cpuOver(pids);
  const t0 = Date.now();
  const until = t0 + MINUTES * 60000;
  // The gateway serves the terminal's reads: a few traders read their positions through it.
  const reads = (async () => {
    while (Date.now() < until) {
      const t = traders[Math.floor(Math.random() * traders.length)];
      await timed('gateway read', () => call(sb.settings.backendUrl, 'GET', `/rest/v1/positions?select=id,status&sub_account_id=eq.${t.subs[0]}`, {
        token: t.token, headers: { apikey: sb.settings.backendKey },
      }));
      await sleep(100);
    }
  })();
  const progress = setInterval(() => {
    const total = [...samples.values()].reduce((n, s) => n + s.length, 0);
    console.log(`  ${Math.round((Date.now() - t0) / 1000)} s: ${total} requests, load ${load()}`);
  }, 60000);
  const frames = await Promise.all([...traders.map((t) => trade(E, t, instruments, until)), reads]);
  clearInterval(progress);
  const seconds = (Date.now() - t0) / 1000;
  const atEnd = await cpuOver(pids);

  const total = [...samples.values()].reduce((n, s) => n + s.length, 0);
  console.log(`\n${total} requests in ${seconds.toFixed(0)} s: ${(total / seconds).toFixed(1)} requests/s; ` +
    `${frames.slice(0, -1).reduce((a, b) => a + b, 0)} stream frames received`);
  console.log('operation        count    p50 ms   p99 ms   errors');
  for (const [op, s] of samples) {
    const sorted = [...s].sort((a, b) => a - b);
    const errs = Object.values(errors.get(op) ?? {}).reduce((a, b) => a + b, 0);
    console.log(`${op.padEnd(15)} ${String(s.length).padStart(6)} ${pct(sorted, 50).toFixed(1).padStart(9)} ${pct(sorted, 99).toFixed(1).padStart(8)} ${String(errs).padStart(8)}`);
  }
  for (const [op, e] of errors) console.log(`  errors of ${op}: ${JSON.stringify(e)}`);
  for (const n of Object.keys(pids))
    console.log(`${n.padEnd(8)} CPU ${atStart[n].cpu.toFixed(1)} % -> ${atEnd[n].cpu.toFixed(1)} % of a core (5 s windows), ` +
      `RSS ${atStart[n].rssMb.toFixed(1)} MB -> ${atEnd[n].rssMb.toFixed(1)} MB`);
  console.log(`machine load (1, 5, 15 min): ${load()}`);

  // Ledger = balance: master wallets hold their ledger; sub-accounts their ledger plus closed profit.
  const masters = traders.map((t) => `'${t.masterId}'`).join(',');
  const wrong = psql(sb, `
    select 'master ' || m.id, m.balance, coalesce(sum(l.amount), 0) from master_accounts m
      left join account_ledger l on l.master_account_id = m.id and l.sub_account_id is null
      where m.id in (${masters}) group by m.id, m.balance having m.balance <> coalesce(sum(l.amount), 0)
    union all
    select 'sub ' || s.id, s.balance,
      coalesce((select sum(amount) from account_ledger where sub_account_id = s.id), 0)
      + coalesce((select sum(pnl_closed) from positions where sub_account_id = s.id), 0)
      from sub_accounts s where s.account_type = 'real' and s.master_account_id in (${masters})
      and s.balance <> coalesce((select sum(amount) from account_ledger where sub_account_id = s.id), 0)
      + coalesce((select sum(pnl_closed) from positions where sub_account_id = s.id), 0)`);
  const stillOpen = psql(sb, `select count(*) from positions p join sub_accounts s on s.id = p.sub_account_id
    where s.master_account_id in (${masters}) and p.status = 'open'`);
  console.log(wrong ? `ledger = balance: FAILED\n${wrong}` : `ledger = balance: holds for all ${traders.length * 3} wallets`);
  console.log(`positions left open: ${stillOpen}`);
  if (wrong) process.exitCode = 1;
} finally {
  stopSandbox(sb);
}
