// One process of stream clients for the tick fan-out benchmark (forked by
// load.mjs, so that the clients' own work is spread over several processes).
// Protocol over the IPC channel:
//   parent -> {engineUrl, token, sub, symbols, clients}
//   child  -> {ready: true} once every client is greeted and subscribed
//   parent -> {go: windowMs}
//   child  -> {delays: [...ms], quotes: n, closed: n, cpuMs: n}
// A delay is the arrival time (sub-millisecond clock) minus the quote's time.
//
// The clients do as little as they can per frame, so that the figure measures the
// engine rather than these processes: no JSON parsing of ticks, each quote's
// timestamp read straight out of the frame's bytes (its parsed value reused while
// it repeats: the quotes of one market cycle share it), and no frame kept after
// it is counted.
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { repo } from '../../kv-sandbox/engine/tests/integration/sandbox_client.mjs';

const now = () => performance.timeOrigin + performance.now();
// The `ws` package hands frames over as bytes without an event object per frame;
// Node's own WebSocket is the fallback.
let WsPackage = null;
try { WsPackage = createRequire(join(repo, 'kv-web/package.json'))('ws').WebSocket; } catch { /* Node's own */ }

const TICK = Buffer.from('{"type":"tick"');
const STAMP = Buffer.from('"timestamp":"');

// Calls onFrame(bytes) for every frame; resolves once the socket is open.
function connect(url, onFrame, onClose) {
  if (WsPackage) {
    const ws = new WsPackage(url, { perMessageDeflate: false });
    ws.on('message', (data) => onFrame(data));
    ws.on('close', onClose);
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve({ send: (m) => ws.send(JSON.stringify(m)), close: () => ws.close() }));
      ws.once('error', reject);
    });
  }
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  ws.addEventListener('message', (ev) => onFrame(Buffer.from(typeof ev.data === 'string' ? ev.data : ev.data)));
  ws.addEventListener('close', onClose);
  return new Promise((resolve, reject) => {
    ws.addEventListener('open', () => resolve({ send: (m) => ws.send(JSON.stringify(m)), close: () => ws.close() }));
    ws.addEventListener('error', (ev) => reject(ev.error || new Error('WebSocket error')));
  });
}

let measuring = false;
const delays = [];
let quotes = 0;
let lastStamp = '';
let lastStampMs = 0;

// Every quote of a tick frame: delay against its timestamp.
function countTick(frame, at) {
  for (let i = frame.indexOf(STAMP); i >= 0; i = frame.indexOf(STAMP, i + 1)) {
    const start = i + STAMP.length;
    const stamp = frame.toString('latin1', start, frame.indexOf(0x22, start));
    if (stamp !== lastStamp) {
      lastStamp = stamp;
      lastStampMs = Date.parse(stamp);
    }
    delays.push(at - lastStampMs);
    quotes++;
  }
}

async function openClient(engineUrl, token, sub, symbols) {
  let greeted;
  const ready = new Promise((resolve) => { greeted = resolve; });
  const client = { closed: false };
  const onFrame = (frame) => {
    const at = now();
    if (frame.subarray(0, TICK.length).equals(TICK)) {
      if (measuring) countTick(frame, at);
      return;
    }
    if (greeted && frame.includes('"type":"ready"')) {
      greeted();
      greeted = null;
    }
  };
  const socket = await connect(engineUrl.replace(/^http/, 'ws') + '/ws', onFrame, () => { client.closed = true; });
  socket.send({ type: 'hello', token, sub_account_id: sub, client: 'web', version: '1.0' });
  await Promise.race([ready, new Promise((_, reject) => setTimeout(() => reject(new Error('no ready in time')), 60000))]);
  socket.send({ type: 'setSubscriptions', symbols: [...symbols].sort(), reqId: String(Date.now()) });
  client.close = socket.close;
  return client;
}

process.once('message', async ({ engineUrl, token, sub, symbols, clients }) => {
  const streams = [];
  for (let i = 0; i < clients; i++) streams.push(await openClient(engineUrl, token, sub, symbols));
  process.send({ ready: true });
  process.once('message', async ({ go }) => {
    const cpu0 = process.cpuUsage();
    measuring = true;
    await new Promise((r) => setTimeout(r, go));
    measuring = false;
    const cpu = process.cpuUsage(cpu0);
    const closed = streams.filter((s) => s.closed).length;
    for (const s of streams) s.close();
    process.send({ delays, quotes, closed, cpuMs: (cpu.user + cpu.system) / 1000 }, () => process.exit(0));
  });
});
