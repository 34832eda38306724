/*
 * Builds the staff console's identity review page from three embedded strings (markup, style and a
 * script) returned as one ConsolePage. The script asks the kyc_review_queue RPC for documents,
 * with the "reviewed too" checkbox deciding whether already reviewed ones are included, and
 * renders one table row per document. A row's button opens the file through a signed storage link.
 * Its Approve and Reject buttons PATCH that document's status and then reload the whole queue. The
 * queue also reloads on Refresh, on a checkbox change and every 30 seconds.
 */
#include "console/review_page.hpp"

namespace kv::gateway::console {

namespace {

// The script finds every element here by id, so renaming an id means changing the script too. The
// table starts hidden and load() shows either it or the empty-queue line, never both.
const char* kMarkup = R"HTML(
<div class="review">
  <div class="review-head"><h2>Identity documents</h2>
    <label class="muted"><input id="show-reviewed" type="checkbox"> reviewed too</label>
    <button id="reload" class="secondary" type="button">Refresh</button></div>
  <p id="review-error" class="err" role="alert"></p>
  <p id="review-done" class="muted" role="status"></p>
  <p id="review-empty" class="muted" hidden>No document is waiting for review.</p>
  <table id="docs" hidden><thead><tr><th>Account</th><th>Owner</th><th>Document</th><th>Uploaded</th>
    <th>Status</th><th>Account check</th><th>Review</th></tr></thead><tbody id="rows"></tbody></table>
</div>
)HTML";

// The .st.approved and .st.rejected colours match the class the script builds as 'st ' +
// doc.status. Any other status value gets only the base badge style.
const char* kStyle = R"CSS(
.review{padding:1rem;overflow:auto;height:100%}.review-head{display:flex;gap:1rem;align-items:center}
.review-head h2{font-size:1rem;margin:0;flex:1}.review-head input{width:auto}
#docs{border-collapse:collapse;width:100%;margin-top:.8rem}#docs td,#docs th{padding:.45rem .6rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:top}
.st{font-size:.75rem;border:1px solid var(--line);border-radius:9px;padding:0 .45rem}.st.approved{color:var(--ok)}.st.rejected{color:var(--err)}
.decide{display:grid;gap:.35rem;min-width:16rem}.decide .row{display:flex;gap:.4rem}.note{color:var(--muted);font-size:.85rem}
)CSS";

// Runs as a module because it ends with a top-level await. view() opens the blank window before
// its first await, so the window is opened within the click. If no window comes back, it navigates
// the current tab instead. The link is signed for 300 seconds, which is the "5 minutes" in the
// button title. decide() refuses a rejection whose trimmed reason is empty, and sends an
// approval's empty reason as null. It re-enables the buttons only on failure, because on success
// load() replaces the row. A null RPC answer counts as an empty queue. Every value is written
// through textContent, not parsed as HTML.
const char* kScript = R"JS(
const { api, rpc } = kvConsole;
const $ = (id) => document.getElementById(id);
const el = (tag, cls, text) => { const n = document.createElement(tag); if (cls) n.className = cls; if (text != null) n.textContent = text; return n; };
const when = (ts) => new Date(ts).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
const LABEL = { id_front: 'ID (front)', id_back: 'ID (back)', utility_bill: 'Proof of address' };

async function view(path) {
  const win = window.open('about:blank', '_blank');
  try {
    const rows = await api('/storage/v1/object/sign/kyc-documents', { method: 'POST', body: { expiresIn: 300, paths: [path] } });
    const url = rows && rows[0] && rows[0].signedURL;
    if (!url) throw new Error('The file was not found.');
    if (win) win.location = '/storage/v1' + url; else location.assign('/storage/v1' + url);
  } catch (e) { if (win) win.close(); $('review-error').textContent = 'Cannot open the file: ' + e.message; }
}

async function decide(doc, status, reason, buttons) {
  $('review-error').textContent = '';
  if (status === 'rejected' && !reason.trim()) { $('review-error').textContent = 'Give the reason for the rejection: the user reads it.'; return; }
  buttons.forEach((b) => { b.disabled = true; });
  try {
    await api('/rest/v1/kyc_documents?id=eq.' + encodeURIComponent(doc.id), {
      method: 'PATCH', headers: { Prefer: 'return=minimal' },
      body: { status, review_note: reason.trim() || null, reviewed_at: new Date().toISOString() } });
    // A decided document leaves the queue; the line above it says what was done.
    $('review-done').textContent = (status === 'approved' ? 'Approved: ' : 'Rejected: ') +
      (LABEL[doc.document_type] || doc.document_type) + ' of ' + doc.user_email + '.';
    await load();
  } catch (e) {
    $('review-error').textContent = 'The review was not saved: ' + e.message;
    buttons.forEach((b) => { b.disabled = false; });
  }
}

function row(doc) {
  const tr = el('tr');
  tr.dataset.document = doc.id;
  tr.append(el('td', null, doc.account_number), el('td', null, doc.user_email));
  const file = el('td');
  const open = el('button', 'secondary', LABEL[doc.document_type] || doc.document_type);
  open.type = 'button';
  open.title = 'Open the file (link valid 5 minutes)';
  open.addEventListener('click', () => view(doc.file_url));
  file.append(open);
  tr.append(file, el('td', null, when(doc.updated_at || doc.created_at)));
  const st = el('td');
  st.append(el('span', 'st ' + doc.status, doc.status));
  if (doc.review_note) st.append(el('div', 'note', doc.review_note));
  tr.append(st, el('td', null, doc.kyc_status));
  const cell = el('td');
  const box = el('div', 'decide');
  const reason = el('input');
  reason.placeholder = 'Reason (needed to reject)';
  reason.setAttribute('aria-label', 'Reason');
  reason.maxLength = 500;
  const approve = el('button', null, 'Approve'), reject = el('button', 'secondary', 'Reject');
  approve.type = reject.type = 'button';
  const buttons = [approve, reject];
  approve.addEventListener('click', () => decide(doc, 'approved', reason.value, buttons));
  reject.addEventListener('click', () => decide(doc, 'rejected', reason.value, buttons));
  const line = el('div', 'row');
  line.append(approve, reject);
  box.append(reason, line);
  cell.append(box);
  tr.append(cell);
  return tr;
}

async function load() {
  $('review-error').textContent = '';
  try {
    const docs = (await rpc('kyc_review_queue', { p_include_reviewed: $('show-reviewed').checked })) || [];
    $('rows').replaceChildren(...docs.map(row));
    $('docs').hidden = !docs.length;
    $('review-empty').hidden = !!docs.length;
  } catch (e) { $('review-error').textContent = 'Cannot load the documents: ' + e.message; }
}

$('show-reviewed').addEventListener('change', load);
$('reload').addEventListener('click', load);
setInterval(load, 30000);
await load();
)JS";

}  // namespace

// The page id is "identity" and its title "Identity". The three strings are string literals, so
// the pointers stay valid for the whole run.
ConsolePage review_page() { return {"identity", "Identity", kMarkup, kStyle, kScript}; }

}  // namespace kv::gateway::console
