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
// engine rather than these processes: a bare WebSocket client on a TCP socket (the
// server's frames are unmasked, so reading one is a header and a slice; a WebSocket
// library's streams and events cost more per frame than the engine spends on it), no
// JSON parsing of ticks, each quote's timestamp read straight out of the frame's bytes
// (its parsed value reused while it repeats: the quotes of one market cycle share it),
// and no frame kept after it is counted. A frame's arrival is when the bytes that end
// it were read.
import { randomBytes } from 'node:crypto';
import { connect as tcpConnect } from 'node:net';

const now = () => performance.timeOrigin + performance.now();

const TICK = Buffer.from('{"type":"tick"');
const STAMP = Buffer.from('"timestamp":"');

// A client frame: text (or pong), final, masked as the protocol asks of clients.
function clientFrame(opcode, payload) {
  const len = payload.length;
  const head = len < 126 ? Buffer.from([0x80 | opcode, 0x80 | len])
    : Buffer.from([0x80 | opcode, 0x80 | 126, len >> 8, len & 0xff]);
  const mask = randomBytes(4);
  const body = Buffer.from(payload);
  for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
  return Buffer.concat([head, mask, body]);
}

// Calls onFrame(bytes, arrival) for every text message; resolves once the socket is upgraded.
function connect(url, onFrame, onClose) {
  const { hostname, port, pathname } = new URL(url);
  const socket = tcpConnect({ host: hostname, port: Number(port), noDelay: true });
  const key = randomBytes(16).toString('base64');
  let pending = Buffer.alloc(0);
  let upgraded = false;
  let fragments = [];
  return new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.on('close', onClose);
    socket.on('connect', () => socket.write(`GET ${pathname} HTTP/1.1\r\nHost: ${hostname}:${port}\r\n` +
      `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`));
    socket.on('data', (chunk) => {
      const at = now();
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      if (!upgraded) {
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!pending.subarray(0, 12).toString('latin1').includes(' 101')) {
          reject(new Error(`upgrade refused: ${pending.subarray(0, end).toString('latin1')}`));
          socket.destroy();
          return;
        }
        upgraded = true;
        pending = pending.subarray(end + 4);
        resolve({
          send: (m) => socket.write(clientFrame(1, JSON.stringify(m))),
          close: () => socket.destroy(),
        });
      }
      while (pending.length >= 2) {
        const fin = (pending[0] & 0x80) !== 0;
        const opcode = pending[0] & 0x0f;
        let len = pending[1] & 0x7f;
        let head = 2;
        if (len === 126) {
          if (pending.length < 4) break;
          len = pending.readUInt16BE(2);
          head = 4;
        } else if (len === 127) {
          if (pending.length < 10) break;
          len = Number(pending.readBigUInt64BE(2));
          head = 10;
        }
        if (pending.length < head + len) break;
        const payload = pending.subarray(head, head + len);
        pending = pending.subarray(head + len);
        if (opcode === 9) {
          socket.write(clientFrame(10, payload));
        } else if (opcode === 8) {
          socket.destroy();
        } else if (opcode === 1 || opcode === 0) {
          fragments.push(payload);
          if (fin) {
            const message = fragments.length === 1 ? fragments[0] : Buffer.concat(fragments);
            fragments = [];
            onFrame(message, at);
          }
        }
      }
    });
  });
}

let measuring = false;
const delays = [];
let quotes = 0;
let lastStamp = '';
let lastStampMs = 0;

// Every quote of a tick frame: delay against its timestamp. Searched in a string, which
// the engine of this process scans far faster than a buffer asked once per quote.
const STAMP_TEXT = STAMP.toString('latin1');
function countTick(frame, at) {
  const text = frame.toString('latin1');
  for (let i = text.indexOf(STAMP_TEXT); i >= 0; i = text.indexOf(STAMP_TEXT, i + 1)) {
    const start = i + STAMP_TEXT.length;
    const stamp = text.slice(start, text.indexOf('"', start));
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
  const onFrame = (frame, at) => {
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
