// Engine under load on a throwaway sandbox:
//  1. market orders through REST, opened and closed one after another and from 4
//     concurrent clients: orders per second, median and 99th-percentile latency,
//     against GET /health on the same connection path as the same-run baseline;
//  2. tick fan-out to 100 stream clients subscribed to 50 instruments, every market
//     held open and every quote sent: delay from the quote's time to its arrival
//     (median, p99) and the engine's CPU, against a single client as the baseline
//     over the same window; then 1,000 clients spread over several processes.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  call, openStream, psql, startSandbox, stopSandbox, userToken, uuid,
} from '../../kv-sandbox/engine/tests/integration/sandbox_client.mjs';

const ORDERS = Number(process.env.KV_BENCH_ORDERS || 300);
const CLIENTS = Number(process.env.KV_BENCH_CLIENTS || 100);
const SYMBOLS = 50;
const LARGE = Number(process.env.KV_BENCH_CLIENTS_LARGE || 1000);
// The large run's clients are spread over this many client processes.
const LARGE_PROCS = Math.max(1, Number(process.env.KV_BENCH_CLIENT_PROCS || 4));
// 30 s is 120 market cycles at the engine's 4 a second: a 99th percentile over fewer
// cycles is the single worst cycle, one hiccup of the machine. Every fan-out run
// (1, 100 and 1,000 clients) is measured over the same window.
const WINDOW_MS = Number(process.env.KV_BENCH_WINDOW_MS || 30000);
// KV_BENCH_ONLY=rest or fanout runs one part (while iterating on it).
const ONLY = process.env.KV_BENCH_ONLY || '';
const here = dirname(fileURLToPath(import.meta.url));
const load = () => `load ${loadavg().map((v) => v.toFixed(2)).join(' ')} on ${cpus().length} cores`;
// A ratio against a baseline under a millisecond says more about timer noise than speed.
const ratio = (v, base) => (base >= 1 ? `${(v / base).toFixed(1)}x` : 'n/a (baseline under 1 ms)');

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const ms = (v) => `${v.toFixed(2)} ms`;

function cpuSeconds(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;  // utime + stime, in clock ticks of 1/100 s
}

async function timed(fn) {
  const t = performance.now();
  const r = await fn();
  return [performance.now() - t, r];
}

// The open's statements sent straight to PostgreSQL by pgbench (open_statements.sql:
// the balance read, then the same pipelined transaction), one client: median ms.
// With a rate, transactions are paced like the engine's own requests (Poisson at
// that rate) and timed from their actual start: an idle gap lets the database's and
// the client's threads fall asleep, and waking them is part of a round trip's cost,
// which a back-to-back loop never pays.
function directDatabaseMs(sb, { sub, userId, btc, body }, rate = 0) {
  const logs = mkdtempSync(join(tmpdir(), 'kv-pgbench-'));
  try {
    execFileSync('pgbench', ['-n', '-M', 'extended', '-c', '1', '-t', String(ORDERS), ...(rate ? ['-R', String(rate)] : []), '-f', join(here, 'open_statements.sql'),
      '-D', `sub=${sub}`, '-D', `user_id=${userId}`, '-D', `instrument=${btc}`, '-D', `body=${body}`,
      '-l', '--log-prefix', join(logs, 'open'), '-h', '127.0.0.1', '-p', String(sb.pgPort), '-U', 'kv_admin', 'korvane'],
    { cwd: logs, stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, PGPASSWORD: sb.secrets.pg_password } });
    // Each log line: client, transaction, latency in microseconds, ...
    const lat = readdirSync(logs).flatMap((f) => readFileSync(join(logs, f), 'utf8').trim().split('\n'))
      .map((l) => { const f = l.split(' '); return (Number(f[2]) - (rate ? Number(f[6]) : 0)) / 1000; });
    return pct(lat, 50);
  } catch (e) {
    console.log(`  (pgbench unavailable: ${String(e.message).split('\n')[0]})`);
    return NaN;
  } finally {
    rmSync(logs, { recursive: true, force: true });
  }
}

async function restBench(sb, E, token, sub, btc, userId, pid) {
  const order = () => ({ sub_account_id: sub, instrument_id: btc, symbol: 'BTCUSD', side: 'buy', order_type: 'market',
    time_in_force: 'fok', quantity_lots: 0.01, price: null, stop_limit_price: null, stop_loss: null, take_profit: null,
    reduce_only: false, hedge: false, comment: '' });
  // The baseline is warmed up like the orders: connection, allocator and caches.
  for (let i = 0; i < 10; i++) await call(E, 'GET', '/health');
  const health = [];
  for (let i = 0; i < ORDERS; i++) health.push((await timed(() => call(E, 'GET', '/health')))[0]);

  const roundTrip = async (lat) => {
    const [a, opened] = await timed(() => call(E, 'POST', '/orders', { token, key: uuid(), body: order() }));
    if (opened.status !== 200) throw new Error(`order refused: ${opened.text}`);
    const [b, closed] = await timed(() => call(E, 'POST', `/positions/${opened.json.position.id}/close`,
      { token, key: uuid(), body: {} }));
    if (closed.status !== 200) throw new Error(`close refused: ${closed.text}`);
    lat.open.push(a);
    lat.close.push(b);
    lat.body = opened.text;
    // The engine's own account of the database part of the answer (Server-Timing).
    const db = /db;dur=([0-9.]+)/.exec(opened.headers.get('server-timing') || '');
    if (db && lat.openDb) lat.openDb.push(Number(db[1]));
  };
  for (let i = 0; i < 10; i++) await roundTrip({ open: [], close: [] });  // warm-up

  const seq = { open: [], close: [], openDb: [] };
  const cpu0 = cpuSeconds(pid);
  const t0 = performance.now();
  for (let i = 0; i < ORDERS; i++) await roundTrip(seq);
  const seqSecs = (performance.now() - t0) / 1000;
  const cpuPerRequest = ((cpuSeconds(pid) - cpu0) * 1000) / (2 * ORDERS);
  const par = { open: [], close: [] };
  const t1 = performance.now();
  await Promise.all([0, 1, 2, 3].map(async () => { for (let i = 0; i < ORDERS / 4; i++) await roundTrip(par); }));
  const parSecs = (performance.now() - t1) / 1000;

  // pgbench runs after the engine's requests: it blocks this process, and a kept-alive
  // connection left idle past the engine's 30 s limit meanwhile (a slow run on a busy
  // machine) would be closed under the next request before this process noticed.
  const direct = directDatabaseMs(sb, { sub, userId, btc, body: seq.body });
  const openRate = Math.round(ORDERS / seqSecs);  // the sequential opens' own pace
  const paced = directDatabaseMs(sb, { sub, userId, btc, body: seq.body }, openRate);

  const hMed = pct(health, 50);
  console.log(`REST market orders (open + close, each written to PostgreSQL before the answer); ${load()}`);
  console.log(`  baseline GET /health (same server stack)  median ${ms(hMed)}  p99 ${ms(pct(health, 99))}`);
  for (const [name, lat, secs] of [['sequential', seq, seqSecs], ['4 concurrent clients', par, parSecs]]) {
    const all = [...lat.open, ...lat.close];
    console.log(`  ${name.padEnd(22)} ${(all.length / secs).toFixed(0)} orders/s`);
    console.log(`    open   median ${ms(pct(lat.open, 50))}  p99 ${ms(pct(lat.open, 99))}  (median ${ratio(pct(lat.open, 50), hMed)} the baseline)`);
    console.log(`    close  median ${ms(pct(lat.close, 50))}  p99 ${ms(pct(lat.close, 99))}  (median ${ratio(pct(lat.close, 50), hMed)} the baseline)`);
  }
  const dbMed = pct(seq.openDb, 50);
  const openMed = pct(seq.open, 50);
  // The database part is the same statements sent straight to PostgreSQL (pgbench),
  // paced at the rate the engine received them and back to back; the engine's own
  // clock around its database calls (Server-Timing) is shown beside, never judged on.
  console.log(`  engine CPU per request (open or close, sequential)  ${ms(cpuPerRequest)}`);
  console.log('  goal: one client\'s open <= 1.3 x (HTTP baseline + the statements\' own database time sent back to back)');
  console.log(`    database: the open's statements straight to PostgreSQL (pgbench), paced like the engine's opens ` +
    `(${openRate}/s) median ${ms(paced)}; back to back median ${ms(direct)}; ` +
    `the engine's own timing of its database calls (Server-Timing) median ${ms(dbMed)}`);
  if (!Number.isFinite(paced) || !Number.isFinite(direct)) {
    console.log('    no verdict: pgbench did not measure the database time (see above)');
    return;
  }
  // The verdict is against the back-to-back figure, the stricter floor (a database kept
  // awake answers faster); the paced ratio is printed beside it without one.
  const judge = (label, d, goal) => {
    const r = openMed / (hMed + d);
    console.log(`    ${label}: HTTP baseline ${ms(hMed)} + database ${ms(d)} + engine ${ms(Math.max(0, openMed - hMed - d))} = ` +
      `${ms(openMed)}; open / (baseline + database) = ${r.toFixed(2)}` +
      (goal ? `; goal <= ${goal}: ${r <= goal ? 'met' : 'not met'}` : ' (no goal)'));
  };
  judge('against the paced database time      ', paced, 0);
  judge('against the back-to-back database time', direct, 1.3);
}

// The clients run in one native process on one epoll loop (fanout_client.cpp), which
// costs a few microseconds a frame: the figure is then the engine's delivery rather
// than the measuring clients' own work on the same two cores.
const fanoutClient = join(process.env.KV_BUILD_DIR || join(here, '../../build'), 'bench/engine/kv_fanout_client');

// One client process: its "ready", then its result line once told to go.
function clientProcess(E, token, sub, symbols, clients) {
  const child = spawn(fanoutClient, [new URL(E).port, String(clients), token, sub, symbols.join(',')],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let buffered = '';
  let wake = null;
  child.stdout.on('data', (d) => {
    buffered += d;
    for (let i; (i = buffered.indexOf('\n')) >= 0; buffered = buffered.slice(i + 1)) lines.push(buffered.slice(0, i));
    wake?.();
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const nextLine = async () => {
    while (!lines.length) {
      const code = await Promise.race([new Promise((r) => { wake = r; }), exited.then((c) => ({ exited: c }))]);
      if (code?.exited !== undefined && !lines.length) throw new Error(`fan-out client exited (${code.exited})`);
    }
    return lines.shift();
  };
  return { child, exited, nextLine };
}

// Percentiles of the merged 10-microsecond histograms of every process.
function mergedPercentiles(results) {
  const counts = new Map();
  for (const r of results) for (const [bucket, n] of r.hist) counts.set(bucket, (counts.get(bucket) || 0) + n);
  const buckets = [...counts.keys()].sort((a, b) => a - b);
  const total = buckets.reduce((sum, k) => sum + counts.get(k), 0);
  const at = (p) => {
    const rank = Math.min(total - 1, Math.floor((p / 100) * total));
    let seen = 0;
    for (const k of buckets) if ((seen += counts.get(k)) > rank) return k / 100;
    return NaN;
  };
  return total ? { median: at(50), p99: at(99) } : { median: NaN, p99: NaN };
}

// `clients` are spread over `procs` processes, each one epoll loop, so that a large
// count is not limited by one measuring thread on a two-core machine.
async function fanOut(E, token, sub, symbols, clients, windowMs, pid, procs = 1) {
  if (!existsSync(fanoutClient)) throw new Error(`${fanoutClient} is missing: build it (./kv build)`);
  const shares = Array.from({ length: procs }, (_, i) => Math.floor(clients / procs) + (i < clients % procs ? 1 : 0)).filter((n) => n > 0);
  const group = shares.map((n) => clientProcess(E, token, sub, symbols, n));
  try {
    for (const p of group) if ((await p.nextLine()) !== 'ready') throw new Error('fan-out client did not get ready');
    await new Promise((r) => setTimeout(r, 1500));  // snapshots and first ticks settle
    const cpu0 = cpuSeconds(pid);
    const t0 = performance.now();
    for (const p of group) p.child.stdin.write(`go ${windowMs}\n`);
    const results = await Promise.all(group.map(async (p) => JSON.parse(await p.nextLine())));
    const cpu = (cpuSeconds(pid) - cpu0) / ((performance.now() - t0) / 1000);
    await Promise.all(group.map((p) => p.exited));
    const worst = results.reduce((w, r) => (r.max > w.max ? r : w));
    const { median, p99 } = results.length === 1 ? results[0] : mergedPercentiles(results);
    const sum = (f) => results.reduce((t, r) => t + r[f], 0);
    return { median, p99, max: worst.max, maxAt: worst.maxAt, quotesPerSec: sum('quotes') / (windowMs / 1000), cpu,
      clientCpu: sum('cpuMs') / windowMs, closed: sum('closed'), procs: results.length };
  } finally {
    for (const p of group) if (p.child.exitCode === null) p.child.kill('SIGTERM');
  }
}

async function fanOutBench(sb, E, token, sub, pid) {
  // The engine runs with every market open and every quote sent at every cycle
  // (set below), so the load is the same whatever the weekday: the first 50
  // instruments of the catalogue, all of which the stream must report open.
  const probe = openStream(E);
  await probe.opened;
  probe.send({ type: 'hello', token, sub_account_id: sub, client: 'web', version: '1.0' });
  const status = await probe.next((m) => m.type === 'market_status', 10000);
  probe.close();
  const chosen = psql(sb, `select id, symbol from instruments order by (asset_class = 'crypto') desc, sort_order limit ${SYMBOLS}`)
    .split('\n').map((l) => l.split('|'));
  const closed = chosen.filter(([id]) => status.estado[id] !== false).map(([, s]) => s);
  if (closed.length) throw new Error(`markets reported closed although every market is held open: ${closed.join(', ')}`);
  const symbols = chosen.map(([, s]) => s);

  const idleCpu0 = cpuSeconds(pid);
  await new Promise((r) => setTimeout(r, 3000));
  const idle = (cpuSeconds(pid) - idleCpu0) / 3;
  const one = await fanOut(E, token, sub, symbols, 1, WINDOW_MS, pid);
  const many = await fanOut(E, token, sub, symbols, CLIENTS, WINDOW_MS, pid);
  const loadMany = load();
  const large = LARGE > 0 ? await fanOut(E, token, sub, symbols, LARGE, WINDOW_MS, pid, LARGE_PROCS) : null;
  const row = (label, r) => `  ${label.padEnd(30)} median ${ms(r.median)}  p99 ${ms(r.p99)}  ` +
    `${r.quotesPerSec.toFixed(0)} quotes/s  engine CPU ${(r.cpu * 100).toFixed(1)} %  ` +
    `max ${ms(r.max)} at ${r.maxAt}  (clients using ${(r.clientCpu * 100).toFixed(1)} % of a core` +
    `${r.procs > 1 ? ` in ${r.procs} processes` : ''}${r.closed ? `, ${r.closed} closed` : ''})`;
  console.log(`\nTick fan-out: ${symbols.length} instruments per client, every market open and every quote sent ` +
    `(${symbols.length} quotes a cycle); each figure over ${(WINDOW_MS / 1000).toFixed(0)} s; delay = arrival - quote time`);
  console.log(`  engine idle (no client)        CPU ${(idle * 100).toFixed(1)} % of one core`);
  console.log(row('baseline 1 client', one));
  console.log(row(`${CLIENTS} clients`, many) + `; ${loadMany}`);
  console.log(`  ratio ${CLIENTS} clients / 1 client    median ${ratio(many.median, one.median)}  p99 ${ratio(many.p99, one.p99)}`);
  console.log(`  goal: ${CLIENTS} clients p99 <= 5 ms, held on a busy machine: ${many.p99 <= 5 ? 'met' : 'not met'} (${loadMany})`);
  if (large) {
    console.log(row(`${LARGE} clients`, large) + `; ${load()}`);
    console.log(`  ratio ${LARGE} clients / 1 client   median ${ratio(large.median, one.median)}  p99 ${ratio(large.p99, one.p99)}`);
    console.log(`  goal: ${LARGE} clients p99 <= 10 ms: ${large.p99 <= 10 ? 'met' : 'not met'} (${load()})`);
  }
}

// Every benchmark client is the same user: lift the engine's per-user stream cap
// for this throwaway sandbox (inherited by the launcher and the engine).
process.env.KV_ENGINE_MAX_STREAMS_PER_USER = String(Math.max(CLIENTS, LARGE) + 10);
process.env.KV_ENGINE_MAX_STREAMS = String(Math.max(CLIENTS, LARGE) + 100);
// Every market open and every instrument's quote at every cycle, moved or not: the
// fan-out's load does not depend on the day or the hour the bench runs at (the REST
// part runs on the same engine).
process.env.KV_ENGINE_ALL_MARKETS_OPEN = 'on';
process.env.KV_ENGINE_EVERY_QUOTE = 'on';
const sb = startSandbox();
try {
  const E = sb.engineUrl;
  const pid = Number(readFileSync(join(sb.dir, 'run/engine.pid'), 'utf8'));
  const [userId, masterId] = psql(sb, `select u.id, m.id from auth.users u join master_accounts m on m.user_id = u.id
    where u.email = '${sb.settings.demoEmail.replace(/'/g, "''")}'`).split('|');
  const sub = psql(sb, `select id from sub_accounts where master_account_id = '${masterId}' and account_type = 'real'
    order by created_at limit 1`);
  const token = userToken(sb, userId, 7200);
  const btc = psql(sb, `select id from instruments where symbol = 'BTCUSD'`);

  if (ONLY !== 'fanout') await restBench(sb, E, token, sub, btc, userId, pid);

  if (ONLY !== 'rest') await fanOutBench(sb, E, token, sub, pid);
} finally {
  stopSandbox(sb);
}
