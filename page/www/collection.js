// The page's "My collection" panel: the cartridges the catalogue records,
// sorted and filtered; a cartridge's history and its save versions, each
// of which goes back into the cartridge through the page's restore (its
// question, and the backup of the cartridge's save first); and what a DAT
// kept lists that the collection lacks. It uses page.js's $, element, ask,
// start, reader and showSaid.
"use strict";

const shelf = { rows: [], key: "name", up: true, chosen: null };

// Returns the words of a cartridge's last backup's verdict.
function shelfVerdict(row) {
  if (!row.last) return "never backed up";
  if (row.last.verdict) return row.last.verdict;
  return row.last.kind === "dump-save" || row.last.kind === "photos" ? "its save alone" : "no ROM kept";
}

// Returns the value of a row that the key sorts by.
function shelfValue(row, key) {
  if (key === "last") return row.last ? row.last.at : 0;
  if (key === "verdict") return shelfVerdict(row);
  if (key === "saves") return row.saves;
  return row.name.toLowerCase();
}

// Returns true when the row passes the panel's filters.
function shelfShows(row) {
  const verdict = $("shelf-verdict").value;
  const text = $("shelf-text").value.trim().toLowerCase();
  if (verdict === "none" && row.last && row.last.verdict) return false;
  if (verdict && verdict !== "none" && (!row.last || row.last.verdict !== verdict)) return false;
  if ($("shelf-saves").checked && row.saves === 0) return false;
  if (text && !(row.name + " " + row.title + " " + (row.sha1 || "")).toLowerCase().includes(text))
    return false;
  return true;
}

function shelfDraw() {
  const rows = shelf.rows.filter(shelfShows);
  rows.sort((a, b) => {
    const x = shelfValue(a, shelf.key), y = shelfValue(b, shelf.key);
    const order = x < y ? -1 : x > y ? 1 : a.id - b.id;
    return shelf.up ? order : -order;
  });
  for (const th of document.querySelectorAll("#shelf-table th")) {
    const key = th.querySelector("button").dataset.shelf;
    if (key === shelf.key) th.setAttribute("aria-sort", shelf.up ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  }
  $("shelf-table").querySelector("tbody").replaceChildren(...rows.map((row) => {
    const tr = element("tr");
    const name = element("button", row.name, "link");
    name.type = "button";
    name.addEventListener("click", () => shelfShow(row));
    const first = element("td");
    first.append(name);
    tr.append(first, element("td", row.last ? row.last.time : ""),
              element("td", shelfVerdict(row), "verdict-" + (row.last && row.last.verdict || "none")),
              element("td", String(row.saves)));
    return tr;
  }));
  $("shelf-count").textContent = rows.length === shelf.rows.length
    ? shelf.rows.length + (shelf.rows.length === 1 ? " cartridge" : " cartridges")
    : rows.length + " of " + shelf.rows.length + " cartridges";
}

async function shelfLoad() {
  const reply = await ask("/api/collection");
  if (reply.status !== 200) return showSaid($("shelf-said"), [reply.data ? reply.data.error : "refused"]);
  showSaid($("shelf-said"), reply.data.said);
  shelf.rows = reply.data.document ? reply.data.document.cartridges : [];
  $("shelf-empty").hidden = shelf.rows.length > 0;
  shelfDraw();
  if (shelf.chosen) {
    const again = shelf.rows.find((row) => row.id === shelf.chosen.id);
    if (again) shelfShow(again);
  }
}

// Shows the history and the save versions of the cartridge of row.
async function shelfShow(row) {
  shelf.chosen = row;
  const reply = await ask("/api/collection/show?key=" + encodeURIComponent(row.sha1 || row.title));
  const into = $("shelf-history");
  into.hidden = false;
  const said = element("ul", null, "said");
  showSaid(said, reply.data && reply.data.said ? reply.data.said : []);
  if (!reply.data || !reply.data.document) return into.replaceChildren(element("h3", row.name), said);
  const doc = reply.data.document;
  const versions = element("ol", null, "lines versions");
  for (const save of doc.saves) {
    const li = element("li");
    li.append(element("span", save.time + ": " + save.size + " bytes, SHA-1 " + save.sha1.slice(0, 12) + "… "),
              element("span", save.path + (save.present ? "" : " (missing)"), "path"));
    if (save.present) {
      const put = element("button", "Restore this save", "start");
      put.type = "button";
      put.addEventListener("click", () => {
        $("restore-file").value = save.path;
        $("restore-result").replaceChildren();
        start("/api/restore", Object.assign(reader(), { file: save.path }));
      });
      li.append(" ", put);
    }
    versions.append(li);
  }
  if (doc.saves.length === 0) versions.append(element("li", "No save kept."));
  const events = element("ol", null, "lines events");
  for (const e of doc.events) {
    const li = element("li", e.time + " " + e.kind + " (" + e.front_end + ")" +
                       (e.verdict ? ": " + e.verdict : "") + (e.status ? ", status " + e.status : ""));
    const files = element("ul", null, "lines");
    for (const f of e.files) files.append(element("li", f.role + ": " + f.path + (f.present ? "" : " (missing)")));
    li.append(files);
    events.append(li);
  }
  into.replaceChildren(element("h3", doc.cartridge.name), said,
                       element("p", "ROM SHA-1: " + (doc.cartridge.sha1 || "not read yet"), "path"),
                       element("h4", "Save versions, newest first"), versions,
                       element("h4", "History, newest first"), events);
}

async function shelfDats() {
  const reply = await ask("/api/dats");
  const select = $("shelf-dat");
  const dats = reply.status === 200 && reply.data.document ? reply.data.document.dats : [];
  select.replaceChildren(...dats.map((d) => {
    const option = element("option", d.name ? d.name + (d.version ? " (" + d.version + ")" : "") : d.file);
    option.value = d.file;
    return option;
  }));
  $("shelf-compare").disabled = dats.length === 0;
}

async function shelfMissing() {
  const reply = await ask("/api/collection/missing?dat=" + encodeURIComponent($("shelf-dat").value));
  const into = $("shelf-missing");
  if (reply.status !== 200) return showSaid($("shelf-said"), [reply.data ? reply.data.error : "refused"]);
  showSaid($("shelf-said"), reply.data.said);
  const doc = reply.data.document;
  if (!doc) return into.replaceChildren();
  const list = element("ul", null, "lines missing");
  list.append(...doc.missing.map((game) => element("li", game)));
  into.replaceChildren(element("p", doc.have + " have, " + doc.miss + " miss, of " + doc.games +
                               (doc.games === 1 ? " game" : " games"), "summary"), list);
}

// page.js tells the panel when the page has its session ("page") and
// when a job ended: a backup, a restore or the photos may have added to
// the collection.
function collectionChanged(kind) {
  if (kind === "page" || kind === "backup" || kind === "restore" || kind === "photos") shelfLoad();
  if (kind === "page" || kind === "dat add" || kind === "dat remove") shelfDats();
}

function shelfWire() {
  for (const id of ["shelf-verdict", "shelf-saves"]) $(id).addEventListener("change", shelfDraw);
  $("shelf-text").addEventListener("input", shelfDraw);
  for (const button of document.querySelectorAll("#shelf-table th button")) {
    button.addEventListener("click", () => {
      shelf.up = shelf.key === button.dataset.shelf ? !shelf.up : true;
      shelf.key = button.dataset.shelf;
      shelfDraw();
    });
  }
  $("shelf-compare").addEventListener("click", shelfMissing);
  $("shelf-again").addEventListener("click", shelfLoad);
}

shelfWire();
