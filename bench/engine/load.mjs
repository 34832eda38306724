// Engine under load on a throwaway sandbox:
//  1. market orders through REST, opened and closed one after another and from 4
//     concurrent clients: orders per second, median and 99th-percentile latency,
//     against GET /health on the same connection path as the same-run baseline;
//  2. tick fan-out to 100 stream clients subscribed to 50 instruments: delay from
//     the quote's time to its arrival (median, p99) and the engine's CPU, against
//     a single client as the baseline.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  call, openStream, psql, startSandbox, stopSandbox, userToken, uuid,
} from '../../kv-sandbox/engine/tests/integration/sandbox_client.mjs';

const ORDERS = Number(process.env.KV_BENCH_ORDERS || 300);
const CLIENTS = Number(process.env.KV_BENCH_CLIENTS || 100);
const SYMBOLS = 50;
const WINDOW_MS = Number(process.env.KV_BENCH_WINDOW_MS || 10000);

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

async function restBench(E, token, sub, btc) {
  const order = () => ({ sub_account_id: sub, instrument_id: btc, symbol: 'BTCUSD', side: 'buy', order_type: 'market',
    time_in_force: 'fok', quantity_lots: 0.01, price: null, stop_limit_price: null, stop_loss: null, take_profit: null,
    reduce_only: false, hedge: false, comment: '' });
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
  };
  for (let i = 0; i < 10; i++) await roundTrip({ open: [], close: [] });  // warm-up

  const seq = { open: [], close: [] };
  const t0 = performance.now();
  for (let i = 0; i < ORDERS; i++) await roundTrip(seq);
  const seqSecs = (performance.now() - t0) / 1000;

  const par = { open: [], close: [] };
  const t1 = performance.now();
  await Promise.all([0, 1, 2, 3].map(async () => { for (let i = 0; i < ORDERS / 4; i++) await roundTrip(par); }));
  const parSecs = (performance.now() - t1) / 1000;

  const hMed = pct(health, 50);
  console.log('REST market orders (open + close, each written to PostgreSQL before the answer)');
  console.log(`  baseline GET /health          median ${ms(hMed)}  p99 ${ms(pct(health, 99))}`);
  for (const [name, lat, secs] of [['sequential', seq, seqSecs], ['4 concurrent clients', par, parSecs]]) {
    const all = [...lat.open, ...lat.close];
    console.log(`  ${name.padEnd(22)} ${(all.length / secs).toFixed(0)} orders/s`);
    console.log(`    open   median ${ms(pct(lat.open, 50))}  p99 ${ms(pct(lat.open, 99))}  (median ${(pct(lat.open, 50) / hMed).toFixed(1)}x baseline)`);
    console.log(`    close  median ${ms(pct(lat.close, 50))}  p99 ${ms(pct(lat.close, 99))}  (median ${(pct(lat.close, 50) / hMed).toFixed(1)}x baseline)`);
  }
}

async function fanOut(E, token, sub, symbols, clients, windowMs, pid) {
  const streams = [];
  for (let i = 0; i < clients; i++) {
    const s = openStream(E);
    await s.opened;
    s.send({ type: 'hello', token, sub_account_id: sub, client: 'web', version: '1.0' });
    await s.next((m) => m.type === 'ready', 10000);
    s.send({ type: 'setSubscriptions', symbols: [...symbols].sort(), reqId: String(Date.now()) });
    streams.push(s);
  }
  await new Promise((r) => setTimeout(r, 1500));  // snapshots and first ticks settle
  const delays = [];
  let quotes = 0;
  const onMessage = (ev) => {
    const now = Date.now();
    if (!String(ev.data).startsWith('{"type":"tick"')) return;
    for (const q of Object.values(JSON.parse(String(ev.data)).quotes)) {
      delays.push(now - Date.parse(q.timestamp));
      quotes++;
    }
  };
  for (const s of streams) s.ws.addEventListener('message', onMessage);
  const cpu0 = cpuSeconds(pid);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, windowMs));
  const cpu = (cpuSeconds(pid) - cpu0) / ((performance.now() - t0) / 1000);
  for (const s of streams) { s.ws.removeEventListener('message', onMessage); s.close(); }
  return { median: pct(delays, 50), p99: pct(delays, 99), quotesPerSec: quotes / (windowMs / 1000), cpu };
}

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

  await restBench(E, token, sub, btc);

  // 50 instruments whose markets are open now (crypto first: it always trades).
  const probe = openStream(E);
  await probe.opened;
  probe.send({ type: 'hello', token, sub_account_id: sub, client: 'web', version: '1.0' });
  const status = await probe.next((m) => m.type === 'market_status', 10000);
  probe.close();
  const open = new Set(Object.entries(status.estado).filter(([, closed]) => !closed).map(([id]) => id));
  const symbols = psql(sb, `select id, symbol from instruments order by (asset_class = 'crypto') desc, sort_order`)
    .split('\n').map((l) => l.split('|')).filter(([id]) => open.has(id)).slice(0, SYMBOLS).map(([, s]) => s);

  const idleCpu0 = cpuSeconds(pid);
  await new Promise((r) => setTimeout(r, 3000));
  const idle = (cpuSeconds(pid) - idleCpu0) / 3;
  const one = await fanOut(E, token, sub, symbols, 1, WINDOW_MS / 2, pid);
  const many = await fanOut(E, token, sub, symbols, CLIENTS, WINDOW_MS, pid);
  console.log(`\nTick fan-out: ${symbols.length} open instruments per client`);
  console.log(`  engine idle (no client)       CPU ${(idle * 100).toFixed(1)} % of one core`);
  console.log(`  baseline 1 client             median ${ms(one.median)}  p99 ${ms(one.p99)}  ${one.quotesPerSec.toFixed(0)} quotes/s  CPU ${(one.cpu * 100).toFixed(1)} %`);
  console.log(`  ${String(CLIENTS).padEnd(3)} clients                  median ${ms(many.median)}  p99 ${ms(many.p99)}  ${many.quotesPerSec.toFixed(0)} quotes/s  CPU ${(many.cpu * 100).toFixed(1)} %`);
  console.log(`  ratio ${CLIENTS} clients / 1 client   median ${(many.median / Math.max(one.median, 0.001)).toFixed(1)}x  p99 ${(many.p99 / Math.max(one.p99, 0.001)).toFixed(1)}x`);
} finally {
  stopSandbox(sb);
}
