// The page of tollenbrix gui. Every action asks the program to run one of
// its jobs (the ones the verbs run) and shows what the job said and found:
// its events come as Server-Sent Events, its result as the JSON document
// that --json prints. The words of failures are the jobs' own lines.
"use strict";

const $ = (id) => document.getElementById(id);

// Returns an element of tag with the text and the class given.
function element(tag, text, className) {
  const made = document.createElement(tag);
  if (text !== undefined && text !== null) made.textContent = text;
  if (className) made.className = className;
  return made;
}

// What the page knows of the program and the last job.
const page = {
  defaults: null,
  running: null,  // the job running, or null
  header: null,   // the last header read
};

function kib(bytes) {
  return (bytes / 1024).toFixed(bytes < 10240 ? 1 : 0) + " KiB";
}

// Returns "1 entry", "2 entries": n and the word for n of them.
function count(n, one, many) {
  return n + " " + (n === 1 ? one : many);
}

function hex(offset, digits) {
  return "0x" + offset.toString(16).toUpperCase().padStart(digits, "0");
}

// Shows lines said (the jobs' failures) in list, replacing what was there.
function showSaid(list, lines, note) {
  list.replaceChildren(...lines.map((line) => element("li", line, note ? "note" : "")));
}

// Says a refusal of the program where the user looks: beside the job.
function refused(reply) {
  const line = reply.data && reply.data.error ? reply.data.error : "refused (" + reply.status + ")";
  showSaid($("said"), [line]);
}

// ---- The reader ----------------------------------------------------------

function reader() {
  return { port: $("port").value.trim(), baud: Number($("baud").value) };
}

async function loadPorts() {
  const reply = await ask("/api/ports");
  if (reply.status !== 200) return refused(reply);
  const ports = reply.data.document.ports;
  const config = reply.data.document.config;
  // Each port as a person calls it: its name and what is plugged in there.
  const words = (port) => {
    const about = [port.description || port.product || KIND_WORDS[port.kind], port.usb_id].filter(Boolean);
    if (port.name === config.port) about.push("the usual port, at " + config.baud + " baud");
    if (!port.accessible && port.group) about.push("not yours to use: it belongs to the group " + port.group);
    return port.name + (about.length ? " — " + about.join(", ") : "");
  };
  $("port-list").replaceChildren(...ports.map((port) => {
    const option = element("option");
    option.value = port.name;
    option.label = words(port);
    return option;
  }));
  $("port-lines").replaceChildren(...(ports.length ? ports.map((port) => element("li", words(port)))
                                                    : [element("li", "No serial port is there: plug the reader in, then Look again.")]));
  if (config.baud) $("baud").options[0].textContent = "the usual rate, " + config.baud + " baud";
}

const KIND_WORDS = { usb_serial: "USB serial adapter", usb_cdc: "USB serial device" };

function fillRates() {
  const select = $("baud");
  const own = element("option", "the usual rate");
  own.value = "0";
  select.replaceChildren(own, ...page.defaults.rates.map((rate) => {
    const option = element("option", rate + " baud");
    option.value = String(rate);
    return option;
  }));
  select.value = String(page.defaults.baud || 0);
}

// ---- The cartridge -------------------------------------------------------

// Shows that no cartridge is known now: the last read of it failed.
function forgetCartridge() {
  page.header = null;
  $("cartridge-none").hidden = false;
  $("cartridge-none").textContent = "No cartridge read: the last read of its header failed.";
  $("cartridge-facts").hidden = true;
  $("logo-figure").hidden = true;
}

function showHeader(header, colourFlag) {
  page.header = header;
  $("cartridge-none").hidden = true;
  $("cartridge-facts").hidden = false;
  $("fact-title").textContent = header.title;
  $("fact-type").textContent = header.type_name;
  $("fact-rom").textContent = header.rom_size_name;
  $("fact-ram").textContent = header.ram_size_name;
  let colour = "known after a backup";
  if (colourFlag === 0xC0) colour = "colour only (0xC0)";
  else if (colourFlag === 0x80) colour = "works on both consoles (0x80)";
  else if (colourFlag !== undefined && colourFlag !== null) colour = "no";
  $("fact-colour").textContent = colour;
}

// Draws the 48 logo bytes as the console does: a 48 x 8 picture, one bit a
// pixel, in two halves of four rows; in each half the bytes go in pairs, a
// pair a column four pixels wide, the first byte its two upper rows and the
// second its two lower; in each byte the high nibble is the upper row, its
// most significant bit the leftmost pixel.
function drawLogo(hexBytes, ok) {
  const bytes = [];
  for (let i = 0; i + 1 < hexBytes.length; i += 2) bytes.push(parseInt(hexBytes.substr(i, 2), 16));
  const canvas = $("logo");
  const context = canvas.getContext("2d");
  const scale = canvas.width / 48;
  const style = getComputedStyle(document.documentElement);
  context.fillStyle = style.getPropertyValue("--unlit");
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = style.getPropertyValue("--lit");
  for (let half = 0; half < 2; ++half) {
    for (let pair = 0; pair < 12; ++pair) {
      const upper = bytes[half * 24 + pair * 2];
      const lower = bytes[half * 24 + pair * 2 + 1];
      const rows = [upper >> 4, upper & 15, lower >> 4, lower & 15];
      rows.forEach((nibble, row) => {
        for (let bit = 0; bit < 4; ++bit) {
          if (nibble & (8 >> bit)) {
            context.fillRect((pair * 4 + bit) * scale, (half * 4 + row) * scale, scale, scale);
          }
        }
      });
    }
  }
  canvas.dataset.drawn = hexBytes;
  $("logo-figure").hidden = false;
  $("logo-words").textContent = ok
    ? "Boot logo: OK, the one the console checks"
    : "Boot logo: differs from the one the console checks: this cartridge would not start";
  $("logo-words").className = "verdict " + (ok ? "good" : "bad");
}

// ---- The job running -----------------------------------------------------

const JOB_NAMES = { header: "Reading the header", backup: "Backing up", restore: "Restoring",
                    verify: "Verifying", "dat add": "Adding a DAT", "dat remove": "Removing a DAT",
                    photos: "The camera's photos" };
const PART_NAMES = { rom: "ROM", save: "Save", restore: "Save" };
const STEP_NAMES = { backup: "backup of the cartridge's save", write: "write",
                     "read-back": "read-back" };

function setRunning(kind) {
  page.running = kind;
  for (const button of document.querySelectorAll("button.start")) button.disabled = kind !== null;
  $("quit").disabled = kind !== null;
  $("stop").disabled = kind === null;
  if (kind === null) {
    $("progress").hidden = true;
    $("progress-all").hidden = true;
    $("progress-all-words").textContent = "";
    whole = null;
  }
}

// The whole backup as planned: each part's bytes, the reads it may need
// (more once a read disagrees, fewer once it is over), the bytes of the
// reads made, and of the read under way.
let whole = null;

function planWhole(event) {
  const part = (p) => ({ bytes: p.bytes, planned: p.fewest, most: p.most, reads: 0 });
  whole = { parts: { rom: part(event.rom), save: part(event.save) }, done: 0, now: 0 };
}

// Shows how far the whole backup has got, and the time left at rate bytes
// a second (the current read's), when known.
function drawWhole(rate) {
  if (!whole) return;
  const parts = Object.values(whole.parts);
  const all = parts.reduce((sum, p) => sum + p.planned * p.bytes, 0);
  const done = Math.min(all, whole.done + whole.now);
  if (all <= 0) return;
  const percent = Math.floor((100 * done) / all);
  $("progress-all").hidden = false;
  $("progress-all").value = percent;
  const words = ["The whole backup: " + percent + " %"];
  if (rate > 0) words.push("about " + Math.ceil((all - done) / rate) + " s left");
  $("progress-all-words").textContent = words.join(", ");
}

// The transfer under way, as its events tell it.
let transfer = null;
// When the wait for the rest of a stopped read began, or null.
let drainingSince = null;

function onEvent(event) {
  switch (event.type) {
    case "job":
      whole = null;
      setRunning(event.job);
      $("job-name").textContent = (JOB_NAMES[event.job] || event.job) + "…";
      $("transfers").replaceChildren();
      $("said").replaceChildren();
      $("progress-words").textContent = "";
      break;
    case "said":
      $("said").append(element("li", event.line));
      break;
    case "planned":
      planWhole(event);
      drawWhole(0);
      break;
    case "began": {
      const what = event.step ? STEP_NAMES[event.step] || event.step
                              : PART_NAMES[event.kind] + ", read " + event.pass;
      if (whole && whole.parts[event.kind] && !event.step) {
        const part = whole.parts[event.kind];
        part.planned = Math.max(part.planned, event.pass);
        // The save's reads begin once the ROM's are over.
        if (event.kind === "save") whole.parts.rom.planned = whole.parts.rom.reads;
      }
      transfer = { what, kind: event.step ? null : event.kind, item: element("li", what + ": …") };
      $("transfers").append(transfer.item);
      $("progress").hidden = false;
      $("progress").value = 0;
      $("progress-words").textContent = what;
      break;
    }
    case "step": {
      const parts = [kib(event.total) + (event.expected > 0 ? " of " + kib(event.expected) : "")];
      if (event.rate > 0) parts.push(kib(event.rate) + "/s");
      if (event.left >= 0) parts.push(event.left + " s left");
      if (event.percent >= 0) $("progress").value = event.percent;
      $("progress-words").textContent = (transfer ? transfer.what + ": " : "") + parts.join(", ");
      if (whole) {
        whole.now = event.total;
        drawWhole(event.rate);
      }
      break;
    }
    case "ended":
      if (whole && transfer && whole.parts[transfer.kind]) {
        whole.parts[transfer.kind].reads += 1;
        whole.done += event.bytes;
        whole.now = 0;
      }
      if (transfer) {
        transfer.item.textContent = transfer.what + ": " + kib(event.bytes) + ", " +
          (event.result === "done" ? "whole" : event.result.replace("_", " "));
      }
      break;
    case "draining":
      // A stopped read the reader goes on sending is waited out first.
      // Its time left when the size of that read is known here, else the
      // time waited so far.
      if (event.ended) {
        $("progress-words").textContent = "";
        drainingSince = null;
      } else {
        if (drainingSince === null) drainingSince = Date.now();
        const waited = Math.round((Date.now() - drainingSince) / 1000);
        $("progress-words").textContent = "the reader is still sending the stopped read: " +
          (event.seconds_left >= 0 ? event.seconds_left + " s" : waited + " s so far");
      }
      break;
    case "kept":
      if (event.files.length) $("transfers").append(element("li", "Kept: " + event.files.join(", ")));
      break;
    case "checking":
      $("progress").hidden = false;
      $("progress").value = event.all ? (100 * event.done) / event.all : 0;
      $("progress-words").textContent = event.done + " / " + event.all + " files checked";
      break;
    case "checked":
      $("progress").value = event.all ? (100 * event.done) / event.all : 100;
      $("progress-words").textContent = event.done + " / " + event.all + " files checked";
      break;
    case "confirm":
      $("confirm-words").textContent = "Write " + event.file + " into the save of " +
        (event.title || "the cartridge") + "?";
      if (!$("confirm").open) {
        $("confirm").showModal();
        // Enter must never write the cartridge: the safe answer has the focus.
        $("confirm-no").focus();
      }
      break;
    case "answered":
      if ($("confirm").open) $("confirm").close();
      break;
    case "done":
      finished(event.result);
      break;
  }
}

// Returns how a backup ended beyond its verdicts: "stopped" (the Stop
// button), "lost" (the reader went away in a read), or null.
function backupEnd(doc) {
  const reasons = doc ? [doc.rom, doc.save].filter(Boolean).map((p) => p.failure && p.failure.reason)
                      : [];
  if (reasons.includes("cancelled")) return "stopped";
  if (reasons.includes("port_read") || reasons.includes("port_write")) return "lost";
  return null;
}

const BACKUP_ENDS = {
  stopped: { words: "Stopped", next: "Nothing more was read. Back up again to read the whole cartridge." },
  lost: { words: "The reader was lost",
          next: "Check the reader's cable: plug it back in, then Back up again." },
};

// Returns the words of how a job ended, after its name.
function endWords(kind, result) {
  if (kind === "backup") {
    const end = backupEnd(result.document);
    if (end) return BACKUP_ENDS[end].words.toLowerCase();
  }
  if (kind === "restore" && !writeBegan(result.document)) return "nothing written";
  if (kind === "photos" && result.looked && result.status === 0) return "shown";
  return result.status === 0 ? "done" : result.status === 1 ? "done, with a fault" : "failed";
}

function finished(result) {
  const kind = page.running;
  setRunning(null);
  $("job-name").textContent = (JOB_NAMES[kind] || kind) + ": " + endWords(kind, result);
  // What was under way is over: its figures are no longer true.
  $("progress-words").textContent = "";
  if (kind === "header") showHeaderResult(result);
  else if (kind === "backup") showBackup(result);
  else if (kind === "restore") showRestore(result);
  else if (kind === "verify") showVerify(result);
  else if (kind === "dat add" || kind === "dat remove") showDatChange(kind, result);
  else if (kind === "photos") showPhotos(result);
}

async function start(path, body) {
  showSaid($("said"), []);
  const reply = await ask(path, body);
  if (reply.status !== 202) refused(reply);
  return reply.status === 202;
}

// ---- The results ---------------------------------------------------------

function showHeaderResult(result) {
  if (!result.document) return forgetCartridge();
  showHeader(result.document);
  // The logo is known from the ROM's bytes, after a backup of this cartridge.
  $("logo-figure").hidden = true;
}

// The map of the banks of a part: one cell a bank, those where the reads
// differ marked, in words too.
function bankMap(part, size, bankSize) {
  const count = Math.max(1, Math.ceil(size / bankSize));
  const differing = new Map(part.differences.banks.map((bank) => [bank.bank, bank]));
  const list = element("ul", null, "banks");
  list.setAttribute("aria-label", "Banks of " + kib(bankSize) + ": where the reads differ");
  for (let bank = 0; bank < count; ++bank) {
    const found = differing.get(bank);
    const cell = element("li", String(bank), found ? "differs" : "");
    cell.title = found ? "bank " + bank + ": " + found.count +
                         (found.count === 1 ? " byte differs, at " : " bytes differ, the first at ") +
                         hex(found.first, 5)
                       : "bank " + bank + ": the reads agree";
    cell.setAttribute("aria-label", cell.title);
    list.append(cell);
  }
  return list;
}

// Returns the words of a part whose reading ended early, or null: "Not
// read", "Cut after 684 bytes of 32 KiB".
function unreadWords(part, lines, size) {
  if (!part.failure) return null;
  if (part.failure.reason === "not_read") return "Not read";
  if (lines.cut_after !== null && lines.cut_after !== undefined) {
    return "Cut after " + count(lines.cut_after, "byte", "bytes") + (size ? " of " + kib(size) : "");
  }
  return null;
}

function showPart(into, lines, part, header) {
  const box = element("div", null, "part");
  box.dataset.part = lines.what;
  box.append(element("h3", lines.what));
  const check = part.check;
  const verdict = element("p");
  const size = lines.what === "ROM" ? header.rom_size : header.ram_size;
  const unread = part.failure && !lines.verdict ? unreadWords(part, lines, size) : null;
  const word = unread ? "none" : check ? check.verdict || "none" : "bad";
  verdict.append(element("span", unread || lines.verdict || "No two reads agree", "verdict " + word));
  box.append(verdict);
  if (lines.reads) box.append(element("p", "Reads: " + lines.reads, "reads"));
  if (lines.problem) {
    const problem = element("ul", null, "said");
    problem.append(element("li", lines.problem));
    box.append(problem);
  }
  if (part.differences.count > 0) {
    box.append(element("p", "Where the reads differ (" + count(part.differences.count, "byte", "bytes") + "): " +
      part.differences.offsets.map((o) => hex(o, 5)).join(", ") +
      (part.differences.count > part.differences.offsets.length ? ", …" : "")));
    if (size) box.append(bankMap(part, size, part.differences.bank_size));
  }
  box.append(element("p", part.files.length ? "Files: " + part.files.join(", ") : "Files: none written",
                     "where"));
  if (lines.block) {
    const details = element("details");
    details.append(element("summary", "As the command line shows it"), element("pre", lines.block));
    box.append(details);
  }
  into.append(box);
}

function showBackup(result) {
  const into = $("backup-result");
  into.replaceChildren();
  const doc = result.document;
  if (!doc) {
    into.append(element("ul", null, "said"));
    showSaid(into.firstChild, result.said);
    if (result.missing_folder) offerFolder(into, result.missing_folder);
    return;
  }
  const rom = doc.rom.check;
  showHeader(doc.header, rom && rom.header ? rom.header.colour_flag : undefined);
  if (rom && rom.checks && rom.checks.boot_logo_bytes) {
    drawLogo(rom.checks.boot_logo_bytes, rom.checks.boot_logo === "ok");
  } else {
    $("logo-figure").hidden = true;
  }
  const end = backupEnd(doc);
  if (end) {
    const headline = element("p", null, "ending");
    headline.append(element("span", BACKUP_ENDS[end].words, "verdict " + (end === "lost" ? "bad" : "doubtful")));
    into.append(headline, element("p", BACKUP_ENDS[end].next, "next"));
  }
  showPart(into, result.parts[0], doc.rom, doc.header);
  if (doc.save) showPart(into, result.parts[1], doc.save, doc.header);
  else into.append(element("p", "Save: none, this cartridge has no save RAM"));
  if (result.after && result.after.length) {
    const after = element("ul", null, "said");
    showSaid(after, result.after, true);
    into.append(after);
  }
  if (result.said.length) {
    const said = element("ul", null, "said");
    showSaid(said, result.said);
    into.append(said);
  }
  if (result.report_text) {
    const details = element("details");
    details.append(element("summary", "The report, " + doc.report), element("pre", result.report_text));
    into.append(details);
  }
  if (doc.files.length) into.append(openFolder(result.folder));
}

// Returns a button that opens folder in the system's file browser.
function openFolder(folder) {
  const row = element("div", null, "row");
  const button = element("button", "Open the folder");
  button.type = "button";
  button.addEventListener("click", async () => {
    const reply = await ask("/api/open", { folder });
    if (reply.status !== 200) refused(reply);
  });
  row.append(button);
  return row;
}

// Says a backup refused for a folder that is not there, with the button
// that makes it.
function offerFolder(into, folder) {
  const row = element("div", null, "row");
  const button = element("button", "Make this folder");
  button.type = "button";
  button.addEventListener("click", async () => {
    const reply = await ask("/api/folders/make", { folder });
    if (reply.status !== 200) return refused(reply);
    row.replaceChildren(element("p", "Made " + reply.data.folder + ": Back up again to use it.", "where"));
  });
  row.append(element("span", folder + " is not there."), button);
  into.append(row);
}

// Returns true when a restore's write began: its first bytes may have
// reached the cartridge even when no whole block went out.
function writeBegan(doc) {
  return Boolean(doc) && doc.written !== null && doc.written !== undefined;
}

function showRestore(result) {
  const into = $("restore-result");
  into.replaceChildren();
  const doc = result.document;
  if (!writeBegan(doc)) {
    const p = element("p");
    p.append(element("span", "Nothing written", "verdict none"));
    into.append(p, element("p", "The cartridge's save is as it was.", "next"));
  } else if (result.status !== 0 && !doc.differences) {
    const p = element("p");
    p.append(element("span", "The write stopped part-way", "verdict bad"));
    const back = doc.backup ? "Restore the backup named below to put the save back as it was."
      : "The cartridge's save may be part old, part new.";
    into.append(p, element("p", back, "next"));
  }
  if (doc) {
    if (doc.backup) into.append(element("p", "Backup: " + doc.backup, "where"));
    if (doc.written) into.append(element("p", "Written: " + doc.written + " bytes of " + doc.file, "where"));
    if (doc.differences) {
      const ok = doc.differences.count === 0;
      const words = ok ? "Verified: the save read back is the one written"
        : doc.differences.count + " bytes differ, the first at " + hex(doc.differences.first, 4);
      const p = element("p");
      p.append(element("span", words, "verdict " + (ok ? "good" : "bad")));
      into.append(p);
    }
  }
  if (result.said.length) {
    const said = element("ul", null, "said");
    showSaid(said, result.said);
    into.append(said);
  }
}

// The album of a camera's save: its photos in the album's order, then the
// deleted ones, marked in words. Each picture is drawn by the program from
// the save, shown at a whole multiple of its size, and can be downloaded
// as the PNG file the verb writes; writing the files is asked apart.
const album = { shown: 0, file: "" };

function showPhotos(result) {
  const into = $("photos-result");
  into.replaceChildren();
  if (result.said.length) {
    const said = element("ul", null, "said");
    showSaid(said, result.said);
    into.append(said);
  }
  $("photos-write-row").hidden = !result.pictures;
  if (!result.pictures) return;
  album.shown += 1;
  const scale = result.looked ? Number($("photos-scale").value) : result.scale;
  const photos = result.pictures.filter((shot) => !shot.deleted).length;
  const deleted = result.pictures.length - photos;
  // The largest whole multiple of 128 pixels that fits, at most the size asked.
  const fits = Math.max(1, Math.floor((into.clientWidth || 128) / (128 + 8)));
  const drawn = Math.min(scale, fits);
  into.append(element("p", count(photos, "photo", "photos") + " in the album, " + deleted +
                      " deleted but still in their slots; drawn at " +
                      (drawn === 1 ? "their own size" : drawn + " times their size"), "summary"));
  const grid = element("ul", null, "album");
  grid.setAttribute("aria-label", "The photos");
  grid.style.setProperty("--drawn", String(drawn));
  const picture = (slot, size) =>
    withSession("/api/picture?n=" + slot + "&scale=" + size + "&shown=" + album.shown);
  for (const shot of result.pictures) {
    const item = element("li", null, shot.deleted ? "deleted" : "");
    const figure = element("figure");
    const image = element("img");
    image.src = picture(shot.slot, drawn);
    image.width = 128 * drawn;
    image.height = 112 * drawn;
    const words = shot.deleted ? "Deleted from the album, still in slot " + shot.slot
                               : "Photo " + shot.place + ", slot " + shot.slot;
    image.alt = words;
    const caption = element("figcaption", words);
    const link = element("a", "Download " + shot.name);
    link.href = picture(shot.slot, scale);
    link.download = shot.name;
    caption.append(element("br"), link);
    figure.append(image, caption);
    item.append(figure);
    grid.append(item);
  }
  into.append(grid);
  if (result.album_name) {
    const sheet = element("a", "Download the contact sheet, " + result.album_name);
    sheet.href = picture(0, scale);
    sheet.download = result.album_name;
    const line = element("p");
    line.append(sheet);
    into.append(line);
  }
  const written = result.document.files;
  if (!result.looked && written.length) {
    into.append(element("p", "Written beside the save: " +
                        written.map((f) => f.split(/[\\/]/).pop()).join(", "), "where"));
    into.append(openFolder(result.folder));
  }
}

// The verify table: its rows, how they are sorted and which are shown.
const table = { rows: [], key: "file", up: true };

async function showVerify(result) {
  $("verify-result").hidden = false;
  const rows = result.document ? await verifyRows(result.rows) : null;
  table.rows = rows ? rows.files.map((file, i) => ({
    file: file.file,
    verdict: file.verdict || "none",
    line: rows.verdicts[i] || file.error || "",
    game: file.database && file.database.game ? file.database.game : "",
    crc32: file.crc32 || "",
    sha1: file.sha1 || "",
    renames: file.renames,
  })) : [];
  // Files renamed are under their new names now.
  for (const row of table.rows) {
    const moved = row.renames.find((r) => r.done && r.from === row.file);
    if (moved) row.file = moved.to;
  }
  $("verify-summary").textContent = result.summary || "";
  const said = result.said.slice();
  if (said.length) showSaid($("said"), said);
  drawTable();
  const renames = table.rows.flatMap((row) => row.renames);
  if (verifyRun.rename && renames.length === 0 && verifyRun.dry) {
    $("rename-plan").hidden = false;
    $("rename-lines").replaceChildren(element("li", "Nothing to rename: no good dump has another name in the DATs"));
    $("rename-do").hidden = true;
  } else if (verifyRun.rename) {
    $("rename-plan").hidden = false;
    $("rename-do").hidden = !verifyRun.dry || renames.every((r) => r.error);
    $("rename-lines").replaceChildren(...renames.map((r) => element("li",
      (r.error ? "Not renamed... " : r.done ? "Renamed... " : "Would rename... ") + r.from + " -> " +
      r.to + (r.error ? ": " + r.error : ""))));
  } else {
    $("rename-plan").hidden = true;
  }
}

const COLUMN_NAMES = ["File", "Verdict", "Database", "CRC32", "SHA-1"];

function drawTable() {
  const filter = $("verify-filter").value;
  const rows = table.rows.filter((row) => !filter || row.verdict === filter);
  rows.sort((a, b) => (table.up ? 1 : -1) * a[table.key].localeCompare(b[table.key]));
  $("verify-table").tBodies[0].replaceChildren(...rows.map((row) => {
    const tr = element("tr");
    const verdict = element("td");
    verdict.append(element("span", row.line || row.verdict, "verdict " + row.verdict));
    tr.append(element("td", row.file, "file"), verdict, element("td", row.game, "game"),
              element("td", row.crc32, "hash"), element("td", row.sha1, "hash"));
    // The column's name, shown beside each value where the table becomes cards.
    [...tr.cells].forEach((cell, i) => { cell.dataset.label = COLUMN_NAMES[i]; });
    return tr;
  }));
  for (const th of $("verify-table").tHead.rows[0].cells) {
    const key = th.firstElementChild.dataset.key;
    if (key === table.key) th.setAttribute("aria-sort", table.up ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  }
}

// What the last verify asked for.
const verifyRun = { rename: false, dry: false };

function runVerify(rename, dry) {
  verifyRun.rename = rename;
  verifyRun.dry = dry;
  const body = { folder: $("verify-folder").value.trim(), dat: $("verify-dat").value };
  if (rename) {
    body.rename = true;
    body.dry_run = dry;
  }
  return start("/api/verify", body);
}

// ---- The DATs ------------------------------------------------------------

async function loadDats() {
  const reply = await ask("/api/dats");
  if (reply.status !== 200) return refused(reply);
  const list = $("dat-list");
  const doc = reply.data.document;
  if (!doc || doc.dats.length === 0) {
    list.replaceChildren(element("li", "No DATs kept" + (doc ? " in " + doc.folder : "")));
  } else {
    list.replaceChildren(...doc.dats.map((dat) => {
      const item = element("li");
      const name = (dat.name || dat.file) + (dat.version ? " (" + dat.version + ")" : "");
      item.append(element("span", name + ": " + count(dat.entries, "entry", "entries")));
      const remove = element("button", "Remove…", "removal");
      remove.type = "button";
      remove.setAttribute("aria-label", "Remove " + name);
      remove.disabled = page.running !== null;
      remove.addEventListener("click", () => askRemoval(item, name, dat.file.split(/[\\/]/).pop()));
      item.append(remove);
      return item;
    }));
  }
  if (reply.data.said.length) showSaid($("dats-result"), reply.data.said);
}

// Asks, in the DAT's own line, before the DAT named name is removed.
function askRemoval(item, name, file) {
  const question = element("span", "Remove " + name + "? Its file is deleted from the DATs kept.");
  const yes = element("button", "Remove it", "danger");
  yes.type = "button";
  const no = element("button", "Keep it");
  no.type = "button";
  yes.addEventListener("click", () => start("/api/dats/remove", { name: file }));
  no.addEventListener("click", loadDats);
  item.replaceChildren(question, yes, no);
  no.focus();
}

function showDatChange(kind, result) {
  const into = $("dats-result");
  const lines = result.said.slice();
  into.replaceChildren();
  if (result.added) {
    for (const dat of result.added) {
      into.append(element("p", "Added: " + (dat.name || dat.file) + ", " + count(dat.entries, "entry", "entries")));
    }
  }
  if (result.removed) into.append(element("p", "Removed: " + result.removed));
  if (lines.length) {
    const said = element("ul", null, "said");
    showSaid(said, lines);
    into.append(said);
  }
  loadDats();
}

async function upload(file) {
  if (!file) return;
  showSaid($("said"), []);
  const reply = await ask("/api/dats/add?name=" + encodeURIComponent(file.name), undefined, file);
  if (reply.status !== 202) refused(reply);
}

// ---- Picking a folder or a file ------------------------------------------

const picker = { target: null, files: null, folder: "" };

async function pickerShow(folder) {
  const reply = await ask("/api/folders?path=" + encodeURIComponent(folder));
  if (reply.status !== 200) return refused(reply);
  const doc = reply.data.document;
  showSaid($("picker-said"), reply.data.said);
  if (!doc) return;
  picker.folder = doc.folder;
  picker.parent = doc.parent;
  $("picker-path").textContent = doc.folder;
  $("picker-up").disabled = !doc.parent;
  const join = (name) => doc.folder.replace(/[\\/]+$/, "") + (doc.folder.includes("\\") ? "\\" : "/") + name;
  const items = doc.folders.map((name) => {
    const button = element("button", name + "/");
    button.type = "button";
    button.addEventListener("click", () => pickerShow(join(name)));
    return button;
  });
  if (picker.files) {
    for (const name of doc.files.filter((n) => n.toLowerCase().endsWith(picker.files))) {
      const button = element("button", name, "file");
      button.type = "button";
      button.addEventListener("click", () => pickerDone(join(name)));
      items.push(button);
    }
  }
  $("picker-list").replaceChildren(...items.map((button) => {
    const item = element("li");
    item.append(button);
    return item;
  }));
}

function pickerOpen(button) {
  picker.target = $(button.dataset.picks);
  picker.files = button.dataset.files || null;
  $("picker-title").textContent = picker.files ? "Pick a save file" : "Pick a folder";
  $("picker-choose").hidden = picker.files !== null;
  let start = picker.target.value.trim();
  if (picker.files && start) start = start.replace(/[\\/][^\\/]*$/, "");
  $("picker").showModal();
  pickerShow(start);
}

function pickerDone(path) {
  picker.target.value = path;
  $("picker").close();
  picker.target.focus();
}

// ---- Starting ------------------------------------------------------------

function wire() {
  $("ports-again").addEventListener("click", loadPorts);
  $("read-header").addEventListener("click", () => start("/api/header", reader()));
  $("back-up").addEventListener("click", () => {
    $("backup-result").replaceChildren();
    start("/api/backup", Object.assign(reader(), {
      folder: $("backup-folder").value.trim(),
      passes: Number($("passes").value),
      dat: $("backup-dat").value,
      force: $("force").checked,
    }));
  });
  $("stop").addEventListener("click", async () => {
    const reply = await ask("/api/stop", {});
    if (reply.status !== 200) return refused(reply);
    if (reply.data.held) {
      showSaid($("said"), ["The save is being written into the cartridge: the restore stops once it is written."], true);
    }
  });
  $("quit").addEventListener("click", async () => {
    const reply = await ask("/api/quit", {});
    if (reply.status !== 200) return refused(reply);
    document.body.replaceChildren(element("p", "Tollenbrix has stopped: this page may be closed.", "top"));
  });
  $("verify-run").addEventListener("click", () => runVerify(false, false));
  $("rename-try").addEventListener("click", () => runVerify(true, true));
  $("rename-do").addEventListener("click", () => runVerify(true, false));
  $("rename-cancel").addEventListener("click", () => { $("rename-plan").hidden = true; });
  $("verify-filter").addEventListener("change", drawTable);
  for (const button of document.querySelectorAll("th button")) {
    button.addEventListener("click", () => {
      table.up = table.key === button.dataset.key ? !table.up : true;
      table.key = button.dataset.key;
      drawTable();
    });
  }
  $("restore-run").addEventListener("click", () => {
    $("restore-result").replaceChildren();
    start("/api/restore", Object.assign(reader(), { file: $("restore-file").value.trim() }));
  });
  $("photos-run").addEventListener("click", () => {
    album.file = $("photos-file").value.trim();
    start("/api/photos", { file: album.file });
  });
  $("photos-write").addEventListener("click", () => {
    start("/api/photos", { file: album.file, scale: Number($("photos-scale").value),
                           force: $("photos-force").checked, write: true });
  });
  $("confirm-yes").addEventListener("click", () => ask("/api/confirm", { yes: true }));
  $("confirm-no").addEventListener("click", () => ask("/api/confirm", { yes: false }));
  // Escape closes the question as no.
  $("confirm").addEventListener("cancel", (e) => {
    e.preventDefault();
    ask("/api/confirm", { yes: false });
  });
  for (const button of document.querySelectorAll("[data-picks]")) {
    button.addEventListener("click", () => pickerOpen(button));
  }
  $("picker-up").addEventListener("click", () => { if (picker.parent) pickerShow(picker.parent); });
  $("picker-choose").addEventListener("click", () => pickerDone(picker.folder));
  $("picker-cancel").addEventListener("click", () => $("picker").close());
  $("dat-file").addEventListener("change", (e) => upload(e.target.files[0]));
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    upload(e.dataTransfer.files[0]);
  });
}

async function main() {
  wire();
  const keyRefused = await beginSession();
  const reply = await ask("/api/state");
  if (reply.status !== 200) return refused(keyRefused || reply);
  page.defaults = reply.data;
  $("version").textContent = "tollenbrix " + page.defaults.version;
  $("port").value = page.defaults.port;
  fillRates();
  $("backup-folder").value = page.defaults.folder;
  $("verify-folder").value = page.defaults.folder;
  setRunning(null);
  loadPorts();
  loadDats();
  // The events of the job, from the start of the last one: a page opened
  // again shows the job that runs, or what the last one found.
  listenToJobs(onEvent);
}

main();
