// The page's link to the program: the session's secret, its requests and
// the job's events. The secret is traded once for the launch key of the
// address the program opened, and kept in this origin's own storage, so
// that every tab of the page has it, and no other port of the host: no
// cookie holds it. Every request carries it in a header. The job's events
// come on one stream for all the page's tabs: the tab that holds the lock
// reads it and passes each event on to the others.
"use strict";

const SESSION_STORE = "tollenbrix-session";
const SESSION_HEADER = "X-Tollenbrix-Session";
const EVENTS_LOCK = "tollenbrix-events";
// How long a stream that ended waits before it is opened again.
const EVENTS_AGAIN_MS = 1000;
// The rows of a verify one request gets.
const ROWS_PAGE = 1000;

const session = { secret: null };
try {
  session.secret = localStorage.getItem(SESSION_STORE);
} catch (e) {
  session.secret = null;
}

// Returns fetch's options for a request to the program, with the secret.
function requestOptions(method, headers) {
  const options = { method, credentials: "omit", cache: "no-store", headers: headers || {} };
  if (session.secret) options.headers[SESSION_HEADER] = session.secret;
  return options;
}

// Asks the program; returns {status, data}. A POST carries JSON, or the
// file given as its body.
async function ask(path, body, file) {
  const options = requestOptions(body === undefined && file === undefined ? "GET" : "POST");
  if (file !== undefined) {
    options.body = file;
    options.headers["Content-Type"] = "application/octet-stream";
  } else if (body !== undefined) {
    options.body = JSON.stringify(body);
    options.headers["Content-Type"] = "application/json";
  }
  try {
    const response = await fetch(path, options);
    let data = null;
    try { data = await response.json(); } catch (e) { data = null; }
    return { status: response.status, data };
  } catch (e) {
    return { status: 0, data: { error: "the program does not answer: is tollenbrix gui still running?" } };
  }
}

// Returns the address of a GET that an element makes itself (a picture, a
// download), which can carry no header: the secret goes in its query.
function withSession(path) {
  return path + (path.includes("?") ? "&" : "?") + "session=" + encodeURIComponent(session.secret || "");
}

// Trades the launch key of the address, when it holds one, for the
// session's secret, and takes it out of the address and the history.
// Returns null, or the refusal of a key that was not taken.
async function beginSession() {
  const found = /(?:^#|&)key=([0-9a-f]+)/.exec(location.hash);
  if (!found) return null;
  history.replaceState(null, "", location.pathname + location.search);
  const reply = await ask("/api/session", { key: found[1] });
  if (reply.status !== 200 || !reply.data || typeof reply.data.session !== "string") return reply;
  session.secret = reply.data.session;
  try {
    localStorage.setItem(SESSION_STORE, session.secret);
  } catch (e) { /* this tab alone keeps it */ }
  return null;
}

// Reads the Server-Sent Events of response, telling each to each with its
// number as event.id; returns at the stream's end.
async function readEvents(response, each) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    text += decoder.decode(value, { stream: true });
    let end;
    while ((end = text.indexOf("\n\n")) >= 0) {
      const block = text.slice(0, end);
      text = text.slice(end + 2);
      let id = null;
      let data = null;
      for (const line of block.split("\n")) {
        if (line.startsWith("id: ")) id = Number(line.slice(4));
        else if (line.startsWith("data: ")) data = line.slice(6);
      }
      if (id === null || data === null) continue;
      const event = JSON.parse(data);
      event.id = id;
      each(event);
    }
  }
}

// Fetches the events after the one numbered after (all that are kept, with
// follow false); tells each to each. Returns false when the program could
// not be reached.
async function fetchEvents(after, follow, each) {
  try {
    const response = await fetch("/api/events?after=" + after + (follow ? "" : "&follow=0"),
                                 requestOptions("GET"));
    if (response.status !== 200) return false;
    await readEvents(response, each);
    return true;
  } catch (e) {
    return false;
  }
}

function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

// Tells handler each event of the jobs once, in order: first those the
// program keeps, then each new one, from this tab's own stream or from the
// tab that holds it. Never returns while the page is open.
async function listenToJobs(handler) {
  let last = 0;
  const take = (event) => {
    if (event.id <= last) return;
    last = event.id;
    handler(event);
  };
  const channel = typeof BroadcastChannel === "function" ? new BroadcastChannel(EVENTS_LOCK) : null;
  let early = [];
  if (channel) channel.onmessage = (m) => (early ? early.push(m.data) : take(m.data));
  await fetchEvents(0, false, take);
  for (const event of early) take(event);
  early = null;
  const follow = async () => {
    for (;;) {
      await fetchEvents(last, true, (event) => {
        take(event);
        if (channel) channel.postMessage(event);
      });
      await sleep(EVENTS_AGAIN_MS);
    }
  };
  if (channel && navigator.locks) return navigator.locks.request(EVENTS_LOCK, follow);
  return follow();
}

// Returns the rows of the last verify, {files, verdicts}: the document's
// files and the verdicts' lines, fetched in pages; null when they cannot be.
async function verifyRows(total) {
  const rows = { files: [], verdicts: [] };
  while (rows.files.length < total) {
    const reply = await ask("/api/verify/rows?from=" + rows.files.length + "&count=" + ROWS_PAGE);
    if (reply.status !== 200 || reply.data.files.length === 0) return null;
    rows.files.push(...reply.data.files);
    rows.verdicts.push(...reply.data.verdicts);
  }
  return rows;
}
