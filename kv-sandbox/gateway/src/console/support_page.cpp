/*
 * Builds the staff console's support desk page from embedded markup, style and script, returned as
 * one ConsolePage. The script keeps two pieces of shared state: `current`, the open conversation
 * id, and `queue`, the last support_queue answer. Most functions read these. Opening a
 * conversation runs in a fixed order: show its header, load its messages with signed attachment
 * links, mark it read, then reload the queue so its unread badge clears. Replies and closing go
 * through the REST API. Realtime events and a 30-second poll keep the queue and the open
 * conversation current.
 */
#include "console/support_page.hpp"

namespace kv::gateway::console {

namespace {

// #conv stays hidden until openConversation hides #pick and shows it. The aria-live region makes
// screen readers announce new messages. The form has no action: its submit handler posts the reply
// and cancels the browser's own submit. The script looks up every id here.
const char* kMarkup = R"HTML(
<div class="desk">
  <aside class="queue">
    <div class="queue-head"><h2>Conversations</h2>
      <label class="muted"><input id="show-closed" type="checkbox"> closed too</label></div>
    <p id="queue-error" class="err" role="alert"></p>
    <p id="queue-empty" class="muted" hidden>No conversations waiting.</p>
    <ul id="queue" aria-label="Conversations"></ul>
  </aside>
  <section class="conversation" aria-live="polite">
    <p id="pick" class="muted">Choose a conversation on the left.</p>
    <div id="conv" hidden>
      <div class="conv-head"><div><strong id="conv-user"></strong> <span id="conv-status" class="status"></span>
        <div id="conv-started" class="muted"></div></div>
        <button id="close-conv" class="secondary" type="button">Close conversation</button></div>
      <p id="conv-error" class="err" role="alert"></p>
      <ol id="messages"></ol>
      <form id="reply-form">
        <textarea id="reply" rows="3" placeholder="Write a reply…" aria-label="Reply"></textarea>
        <div class="reply-row"><label><input id="internal" type="checkbox"> Internal note (the user never sees it)</label>
          <button id="send" type="submit">Send</button></div>
      </form>
    </div>
  </section>
</div>
)HTML";

// min-height:0 on the flex columns lets #messages scroll inside the pane instead of stretching the
// page. loadMessages relies on this when it scrolls the list to the bottom. pre-wrap keeps the
// line breaks typed into a message. Staff messages and internal notes sit on the right.
const char* kStyle = R"CSS(
.desk{display:grid;grid-template-columns:22rem 1fr;height:100%}
.queue{border-right:1px solid var(--line);overflow:auto;padding:.8rem}.queue-head{display:flex;justify-content:space-between;align-items:center}
.queue-head h2{font-size:1rem;margin:0}.queue-head input{width:auto}
#queue{list-style:none;margin:.6rem 0;padding:0;display:grid;gap:.3rem}
#queue button{width:100%;text-align:left;background:var(--panel);color:var(--text);border:1px solid transparent;display:grid;gap:.15rem}
#queue button[aria-current=true]{border-color:var(--accent)}#queue .row{display:flex;justify-content:space-between;gap:.5rem}
.badge{background:var(--accent);border-radius:9px;padding:0 .45rem;font-size:.75rem}.snippet{color:var(--muted);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.conversation{display:flex;flex-direction:column;min-height:0;padding:.8rem 1rem}#conv{display:flex;flex-direction:column;min-height:0;flex:1}
.conv-head{display:flex;justify-content:space-between;align-items:flex-start;padding-bottom:.6rem;border-bottom:1px solid var(--line)}
.status{font-size:.75rem;border:1px solid var(--line);border-radius:9px;padding:0 .45rem;color:var(--muted)}
#messages{list-style:none;margin:0;padding:.8rem 0;overflow:auto;flex:1;display:flex;flex-direction:column;gap:.5rem}
.msg{max-width:70%;padding:.5rem .7rem;border-radius:8px;background:var(--panel);white-space:pre-wrap;overflow-wrap:anywhere}
.msg.staff{align-self:flex-end;background:var(--mine)}.msg.note{align-self:flex-end;background:var(--note)}
.msg .meta{font-size:.75rem;color:var(--muted);margin-bottom:.2rem}.msg img{max-width:14rem;max-height:10rem;display:block;border-radius:6px;margin:.3rem 0}
.msg a{color:#9cc0ff}#reply-form{display:grid;gap:.4rem;border-top:1px solid var(--line);padding-top:.6rem}
.reply-row{display:flex;justify-content:space-between;align-items:center}.reply-row input{width:auto}
)CSS";

// loadMessages remembers the id it started with and drops its answer if another conversation was
// opened meanwhile. A failed signing returns {}, so attachments then show as plain text without
// links. Sizes round to one decimal in KB: 1536 bytes / 102.4 = 15, rounded 15, /10 = 1.5 KB.
// markRead calls the RPC only when the conversation has unread_admin > 0, and ignores its errors.
// Ctrl or Cmd+Enter submits the reply. Closing reloads the queue even if the PATCH failed.
// changed() restarts a 150 ms timer on each event, so a burst reloads once, and the last event
// decides whether the open conversation reloads too.
const char* kScript = R"JS(
const { api, rpc, realtime, user } = kvConsole;
const $ = (id) => document.getElementById(id);
const el = (tag, cls, text) => { const n = document.createElement(tag); if (cls) n.className = cls; if (text != null) n.textContent = text; return n; };
const when = (ts) => new Date(ts).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
let current = null, queue = [];

async function loadQueue() {
  try {
    queue = await rpc('support_queue', { p_include_closed: $('show-closed').checked });
    $('queue-error').textContent = '';
  } catch (e) { $('queue-error').textContent = 'The queue could not be loaded: ' + e.message; return; }
  const list = $('queue');
  list.replaceChildren();
  $('queue-empty').hidden = queue.length > 0;
  for (const c of queue) {
    const b = el('button'); b.type = 'button'; b.dataset.id = c.id;
    b.setAttribute('aria-current', String(c.id === current));
    const top = el('span', 'row'); top.append(el('strong', '', c.user_email));
    if (c.unread_admin > 0) top.append(el('span', 'badge', String(c.unread_admin)));
    else if (c.status === 'closed') top.append(el('span', 'status', 'closed'));
    b.append(top, el('span', 'snippet', c.last_message || '—'), el('span', 'muted', when(c.last_message_at)));
    b.addEventListener('click', () => openConversation(c.id));
    const li = el('li'); li.append(b); list.append(li);
  }
  if (current) showHead();
}

function showHead() {
  const c = queue.find((q) => q.id === current);
  if (!c) return;
  $('conv-user').textContent = c.user_email;
  $('conv-status').textContent = c.status;
  $('conv-started').textContent = 'Opened ' + when(c.created_at);
  const closed = c.status === 'closed';
  $('close-conv').hidden = closed;
  $('reply').disabled = closed; $('send').disabled = closed;
  $('reply').placeholder = closed ? 'This conversation is closed.' : 'Write a reply…';
}

async function signed(paths) {
  if (!paths.length) return {};
  try {
    const rows = await api('/storage/v1/object/sign/support-attachments', { method: 'POST', body: { expiresIn: 3600, paths } });
    const out = {};
    for (const r of rows || []) if (r.signedURL) out[r.path] = '/storage/v1' + r.signedURL;
    return out;
  } catch { return {}; }
}

async function loadMessages() {
  const id = current;
  let rows;
  try {
    rows = await api('/rest/v1/support_messages?select=id,sender_type,sender_name,content,attachments,is_internal,created_at' +
      '&conversation_id=eq.' + encodeURIComponent(id) + '&order=created_at.asc');
  } catch (e) { $('conv-error').textContent = 'The messages could not be loaded: ' + e.message; return; }
  const urls = await signed([...new Set(rows.flatMap((m) => (m.attachments || []).map((a) => a.path).filter(Boolean)))]);
  if (id !== current) return;
  $('conv-error').textContent = '';
  const list = $('messages');
  list.replaceChildren();
  for (const m of rows) {
    const cls = m.is_internal ? 'msg note' : m.sender_type === 'admin' ? 'msg staff' : 'msg';
    const li = el('li', cls); li.dataset.id = m.id;
    const who = m.is_internal ? 'Internal note' : m.sender_type === 'admin' ? (m.sender_name || 'Support') : (m.sender_name || 'User');
    li.append(el('div', 'meta', who + ' · ' + when(m.created_at)));
    for (const a of m.attachments || []) {
      const url = urls[a.path];
      if (url && String(a.type || '').startsWith('image/')) { const img = el('img'); img.src = url; img.alt = a.name || ''; li.append(img); }
      const link = el(url ? 'a' : 'span', 'attachment', (a.name || 'file') + ' (' + Math.round((a.size || 0) / 102.4) / 10 + ' KB)');
      if (url) { link.href = url; link.target = '_blank'; link.rel = 'noopener noreferrer'; }
      li.append(link, el('br'));
    }
    if (m.content) li.append(el('div', 'text', m.content));
    list.append(li);
  }
  list.scrollTop = list.scrollHeight;
}

async function markRead() {
  const c = queue.find((q) => q.id === current);
  if (c && c.unread_admin > 0) await rpc('mark_support_read', { p_conversation_id: current, p_reader_type: 'admin' }).catch(() => {});
}

async function openConversation(id) {
  current = id;
  $('pick').hidden = true; $('conv').hidden = false;
  $('messages').replaceChildren();
  showHead();
  await loadMessages();
  await markRead();
  await loadQueue();
  $('reply').focus();
}

$('reply-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const content = $('reply').value.trim();
  if (!content || !current) return;
  $('send').disabled = true;
  try {
    await api('/rest/v1/support_messages', { method: 'POST', headers: { Prefer: 'return=minimal' },
      body: { conversation_id: current, sender_type: 'admin', sender_id: user().id, content, is_internal: $('internal').checked } });
    $('reply').value = ''; $('internal').checked = false;
    await loadMessages();
  } catch (err) { $('conv-error').textContent = 'The reply was not sent: ' + err.message; }
  finally { $('send').disabled = false; }
});
$('reply').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); $('reply-form').requestSubmit(); }
});
$('close-conv').addEventListener('click', async () => {
  if (!current || !confirm('Close this conversation? The user will start a new one next time.')) return;
  try {
    await api('/rest/v1/support_conversations?id=eq.' + encodeURIComponent(current), { method: 'PATCH',
      headers: { Prefer: 'return=minimal' }, body: { status: 'closed' } });
  } catch (err) { $('conv-error').textContent = 'The conversation was not closed: ' + err.message; }
  await loadQueue();
});
$('show-closed').addEventListener('change', loadQueue);

// Live: a message or counter change reloads what it touches (coalesced).
let pending = null;
function changed(data) {
  const conv = data.table === 'support_messages' ? data.record && data.record.conversation_id : data.record && data.record.id;
  const reloadOpen = conv && conv === current && data.table === 'support_messages';
  clearTimeout(pending);
  pending = setTimeout(async () => {
    if (reloadOpen) { await loadMessages(); await loadQueue(); await markRead(); }
    else await loadQueue();
  }, 150);
}
realtime('support-console', [
  { event: 'INSERT', schema: 'public', table: 'support_messages' },
  { event: '*', schema: 'public', table: 'support_conversations' },
], changed);
setInterval(loadQueue, 30000);
await loadQueue();
)JS";

}  // namespace

// The page id is "support" and its title "Support". The strings are literals, so the pointers stay
// valid for the whole run.
ConsolePage support_page() { return {"support", "Support", kMarkup, kStyle, kScript}; }

}  // namespace kv::gateway::console
