// One process of stream clients for the tick fan-out benchmark (forked by
// load.mjs, so that the clients' own work is spread over several processes).
// Protocol over the IPC channel:
//   parent -> {engineUrl, token, sub, symbols, clients}
//   child  -> {ready: true} once every client is greeted and subscribed
//   parent -> {go: windowMs}
//   child  -> {delays: [...ms], quotes: n, closed: n}
// A delay is the arrival time (sub-millisecond clock) minus the quote's time.
import { openStream } from '../../kv-sandbox/engine/tests/integration/sandbox_client.mjs';

const now = () => performance.timeOrigin + performance.now();

process.once('message', async ({ engineUrl, token, sub, symbols, clients }) => {
  const streams = [];
  for (let i = 0; i < clients; i++) {
    const s = openStream(engineUrl);
    await s.opened;
    s.send({ type: 'hello', token, sub_account_id: sub, client: 'web', version: '1.0' });
    await s.next((m) => m.type === 'ready', 60000);
    s.send({ type: 'setSubscriptions', symbols: [...symbols].sort(), reqId: String(Date.now()) });
    streams.push(s);
  }
  process.send({ ready: true });
  process.once('message', async ({ go }) => {
    const delays = [];
    let quotes = 0;
    const onMessage = (ev) => {
      const at = now();
      const text = String(ev.data);
      if (!text.startsWith('{"type":"tick"')) return;
      for (const q of Object.values(JSON.parse(text).quotes)) {
        delays.push(at - Date.parse(q.timestamp));
        quotes++;
      }
    };
    for (const s of streams) s.ws.addEventListener('message', onMessage);
    await new Promise((r) => setTimeout(r, go));
    for (const s of streams) s.ws.removeEventListener('message', onMessage);
    const closed = streams.filter((s) => s.closed).length;
    for (const s of streams) s.close();
    process.send({ delays, quotes, closed }, () => process.exit(0));
  });
});
