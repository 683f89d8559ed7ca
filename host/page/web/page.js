// The live page of ctlhost --serve. Everything it does goes to the host as
// a request: the host plays the user through the same paths as host.ui and
// pushes what changed over a WebSocket; the page applies only what it is
// sent.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const controlsBox = document.getElementById("controls");
const eventList = document.getElementById("events");
const statusBox = document.getElementById("status");
const banner = document.getElementById("banner");
const popup = document.getElementById("popup");
const tree = document.getElementById("tree");
const inspector = document.getElementById("inspector");
const filterText = document.getElementById("event-filter");
const filterObject = document.getElementById("event-object");
const filterName = document.getElementById("event-name");
const state = { lastSeq: 0, controls: new Map(), socket: null, resyncing: false, held: [], grids: new Map(),
  eventNames: new Set(), startTime: null, rings: new Map(), lists: 0 };

function url(path) {
  return path + "?token=" + encodeURIComponent(token);
}

async function act(op, params) {
  const body = new URLSearchParams(Object.assign({ op }, params));
  let response;
  try {
    response = await fetch(url("/action"), { method: "POST", body });
  } catch (error) {
    serverGone();
    return { ok: false, error: { hresult: "", description: "the server does not answer" } };
  }
  if (!response.ok) {
    const text = (await response.text()).trim();
    return { ok: false, error: { hresult: "", description: "HTTP " + response.status + (text ? ": " + text : "") } };
  }
  return response.json();
}

// An error as the page shows it: the HRESULT, its name, the description and why.
function errorText(error) {
  if (!error) return "";
  return [error.hresult, error.name, error.description, error.why ? "(" + error.why + ")" : ""].filter((s) => s).join(" ");
}

function setStatus(name) {
  statusBox.dataset.status = name;
  statusBox.textContent = name;
}

function serverGone() {
  setStatus("gone");
  banner.hidden = false;
  banner.textContent = "The server has gone: ctlhost is no longer serving this page. What is shown is as it was last. "
    + "Start ctlhost --serve again and open the address it prints (each run has a new token).";
}

function serverBack() {
  banner.hidden = true;
  banner.textContent = "";
}

function element(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

// ---------------------------------------------------------------------------
// The event log

function clock(time) {
  if (state.startTime === null) state.startTime = time;
  return ((time - state.startTime) / 1000).toFixed(3);
}

function shownByFilter(li) {
  const text = filterText.value;
  if (text && !li.textContent.includes(text)) return false;
  if (filterObject.value && li.dataset.control !== filterObject.value) return false;
  if (filterName.value && li.dataset.name !== filterName.value) return false;
  return true;
}

function applyFilter() {
  for (const li of eventList.children) li.hidden = !shownByFilter(li);
}

for (const input of [filterText, filterObject, filterName]) input.addEventListener("input", applyFilter);

function noteEventName(name) {
  if (state.eventNames.has(name)) return;
  state.eventNames.add(name);
  filterName.appendChild(element("option", { value: name }, name));
}

function noteControl(index, progid) {
  if (filterObject.querySelector(`option[value="${index}"]`)) return;
  filterObject.appendChild(element("option", { value: String(index) }, "#" + index + " " + progid));
}

function addEvents(items) {
  const added = document.createDocumentFragment();
  for (const e of items) {
    if (e.seq <= state.lastSeq) continue;
    if (e.seq !== state.lastSeq + 1 && state.lastSeq !== 0) {
      // Something was missed: start again from the whole state.
      eventList.appendChild(added);
      resync();
      return;
    }
    const li = element("li", {}, e.text);
    li.dataset.seq = e.seq;
    li.dataset.wall = e.wall;
    if (e.time !== undefined) {
      li.dataset.time = e.time;
      li.dataset.clock = clock(e.time);
    }
    li.dataset.control = e.control;
    li.dataset.name = e.name;
    li.dataset.from = e.control ? "#" + e.control : "host";
    if (e.name === "ScriptError") li.className = "script-error";
    if (e.name === "PortEvent" && (e.args || []).includes("PE_RING")) ring(e.control);
    noteEventName(e.name);
    li.hidden = !shownByFilter(li);
    added.appendChild(li);
    state.lastSeq = e.seq;
  }
  if (!added.firstChild) return;
  eventList.appendChild(added);
  const box = eventList.parentElement;
  box.scrollTop = box.scrollHeight;
  refreshGrids();
}

// ---------------------------------------------------------------------------
// A control's section

function makeSection(control) {
  const section = element("section", { class: "control", "data-control": control.index });
  const title = element("h2");
  title.append(element("span", {}, "#" + control.index + " "), element("span", { class: "progid" }, control.progid));
  section.appendChild(title);
  const view = { section, drawing: null, actionError: element("div", { class: "error action-error" }), svg: null,
    grid: makeGrid(String(control.index)), data: control };
  if (control.invisible || control.serial) {
    // No picture: the control is shown by its name and state.
    section.classList.add("invisible");
    view.chip = element("div", { class: "chip", "data-serial-state": "" });
    section.append(view.chip, view.actionError);
    if (control.serial) section.append(makeSerial(view, control.index));
  } else {
    section.classList.add("drawn");
    view.drawing = element("div", { class: "drawing" });
    view.drawing.addEventListener("click", (event) => onDrawingClick(control.index, event));
    section.append(view.drawing, view.actionError);
  }
  const details = element("details", { class: "grid", open: "" });
  details.append(element("summary", {}, "Properties and methods"), view.grid.table);
  section.append(details);
  controlsBox.appendChild(section);
  noteControl(control.index, control.progid);
  addTreeNode(tree, String(control.index), "#" + control.index + " " + control.progid.replace(/^[^.]*\./, ""));
  return view;
}

const BAUDS = ["300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"];
const PARITIES = [["n", "none"], ["e", "even"], ["o", "odd"], ["m", "mark"], ["s", "space"]];
const DATA_BITS = ["5", "6", "7", "8"];
const STOP_BITS = ["1", "1.5", "2"];

function options(list, values) {
  for (const v of values) {
    const [value, text] = Array.isArray(v) ? v : [v, v];
    list.appendChild(element("option", { value }, text));
  }
  return list;
}

function makeSerial(view, index) {
  const box = element("div", { class: "serial" });
  const lines = element("div", { class: "lines" });
  view.lamps = {};
  for (const name of ["CTS", "DSR", "CD", "RI"]) {
    const lamp = element("span", { class: "lamp", "data-lamp": name, "data-on": "false" }, name);
    view.lamps[name] = lamp;
    lines.appendChild(lamp);
  }
  view.toggles = {};
  const toggles = [["Open", "Opened"], ["DTR", "AssertDtr"], ["RTS", "AssertRts"], ["Break", "BreakActive"]];
  for (const [name, member] of toggles) {
    const button = element("button", { type: "button", "data-toggle": name, "aria-pressed": "false" }, name);
    button.addEventListener("click", async () => {
      const on = button.getAttribute("aria-pressed") !== "true";
      const answer = await act("put", { path: String(index), member, value: on ? "true" : "false" });
      view.serialError.textContent = answer.ok ? "" : errorText(answer.error);
    });
    view.toggles[name] = button;
    lines.appendChild(button);
  }
  view.format = {
    baud: options(element("select", { "data-line": "baud", "aria-label": "baud" }), BAUDS),
    parity: options(element("select", { "data-line": "parity", "aria-label": "parity" }), PARITIES),
    data: options(element("select", { "data-line": "data", "aria-label": "data bits" }), DATA_BITS),
    stop: options(element("select", { "data-line": "stop", "aria-label": "stop bits" }), STOP_BITS),
  };
  for (const list of Object.values(view.format)) {
    list.addEventListener("change", async () => {
      const f = view.format;
      const text = [f.baud.value, f.parity.value, f.data.value, f.stop.value].join(",");
      const answer = await act("put", { path: String(index), member: "LineFormat", value: text });
      view.serialError.textContent = answer.ok ? "" : errorText(answer.error);
    });
    lines.appendChild(list);
  }
  view.serialError = element("span", { class: "error" });
  lines.appendChild(view.serialError);
  const textBox = element("div");
  textBox.append(element("div", {}, "Received (text)"), element("pre", { "data-serial-out": "" }));
  const hexBox = element("div");
  hexBox.append(element("div", {}, "Received (hex)"), element("pre", { "data-serial-hex": "" }));
  const send = element("div", { class: "send" });
  const mode = options(element("select", { "data-serial-mode": "", "aria-label": "send as" }), [["text", "text"], ["hex", "hex bytes"]]);
  const input = element("input", { "data-serial-in": "", placeholder: "text to send (Enter sends)" });
  const error = element("span", { class: "error" });
  input.addEventListener("keydown", async (event) => {
    if (event.key !== "Enter") return;
    const params = { control: index };
    if (mode.value === "hex") {
      const digits = input.value.replace(/[\s,]/g, "");
      if (!/^([0-9a-fA-F]{2})*$/.test(digits)) {
        error.textContent = "hex bytes are pairs of digits: 48 65 6C";
        return;
      }
      params.hex = digits;
    } else {
      params.text = input.value;
    }
    const answer = await act("send", params);
    error.textContent = answer.ok ? "" : errorText(answer.error);
    if (answer.ok) input.value = "";
  });
  const clear = element("button", { type: "button" }, "Clear");
  clear.addEventListener("click", () => act("clear", { control: index }));
  send.append(element("span", {}, "Send"), mode, input, clear, error);
  box.append(lines, textBox, hexBox, send);
  return box;
}

// A ring lights RI for a moment: the control has no property for it.
function ring(index) {
  const view = state.controls.get(Number(index));
  if (!view || !view.lamps) return;
  view.lamps.RI.dataset.on = "true";
  clearTimeout(state.rings.get(index));
  state.rings.set(index, setTimeout(() => { view.lamps.RI.dataset.on = "false"; }, 1500));
}

function updateSerial(view, serial) {
  const out = view.section.querySelector("[data-serial-out]");
  const hex = view.section.querySelector("[data-serial-hex]");
  if (serial.text !== undefined && out.textContent !== serial.text) out.textContent = serial.text;
  if (serial.hex !== undefined && hex.textContent !== serial.hex) hex.textContent = serial.hex;
  const lines = serial.lines || {};
  view.lamps.CTS.dataset.on = String(lines.cts === true);
  view.lamps.DSR.dataset.on = String(lines.dsr === true);
  view.lamps.CD.dataset.on = String(lines.cd === true);
  view.toggles.Open.setAttribute("aria-pressed", String(serial.opened === true));
  view.toggles.DTR.setAttribute("aria-pressed", String(lines.dtr === true));
  view.toggles.RTS.setAttribute("aria-pressed", String(lines.rts === true));
  view.toggles.Break.setAttribute("aria-pressed", String(lines.brk === true));
  const parts = String(serial.line_format || "").split(",").map((s) => s.trim().toLowerCase());
  const f = view.format;
  if (parts.length === 4 && document.activeElement?.parentElement !== f.baud.parentElement) {
    if (![...f.baud.options].some((o) => o.value === parts[0])) f.baud.appendChild(element("option", { value: parts[0] }, parts[0]));
    f.baud.value = parts[0];
    f.parity.value = parts[1];
    f.data.value = parts[2];
    f.stop.value = parts[3];
  }
  view.chip.replaceChildren(
    element("strong", {}, view.data.progid.replace(/^[^.]*\./, "")),
    element("span", {}, "COM" + (serial.port ?? "?") + ":"),
    element("span", { "data-serial-open": String(serial.opened === true) }, serial.opened ? "open" : "closed"),
    element("span", {}, serial.line_format || ""),
    element("span", {}, serial.count + " bytes received"));
}

function updateControl(control) {
  let view = state.controls.get(control.index);
  if (!view) {
    view = makeSection(control);
    state.controls.set(control.index, view);
  }
  view.section.classList.toggle("gone", control.alive === false);
  if (control.alive === false) return;
  if (view.drawing && (control.svg !== undefined || control.svg_error !== undefined) && control.svg !== view.svg) {
    view.svg = control.svg;
    if (control.svg) view.drawing.innerHTML = control.svg;
    else view.drawing.replaceChildren(element("span", { class: "error" }, control.svg_error || "no drawing"));
  }
  for (const key of ["bar", "menus", "combos", "serial"]) if (control[key] !== undefined) view.data[key] = control[key];
  if (control.members) updateGrid(view.grid, control.members);
  if (control.serial) updateSerial(view, control.serial);
}

function updateControls(list) {
  for (const control of list) updateControl(control);
}

// ---------------------------------------------------------------------------
// Input on the drawing

function barPoint(barGroup, event) {
  const matrix = barGroup.getScreenCTM().inverse();
  const point = new DOMPoint(event.clientX, event.clientY).matrixTransform(matrix);
  return { x: Math.floor(point.x), y: Math.floor(point.y) };
}

async function onDrawingClick(index, event) {
  const view = state.controls.get(index);
  const barGroup = event.target.closest("g.bar");
  if (!view || !barGroup) return;
  const point = barPoint(barGroup, event);
  const item = event.target.closest("[data-item-index]");
  const kind = item ? item.getAttribute("data-kind") : "";
  hidePopup();
  if (item && kind === "menubar") {
    const caption = event.target.closest("[data-caption]");
    openMenu(view, Number(item.getAttribute("data-item-index")), caption ? caption.getAttribute("data-caption") : null,
      event);
    return;
  }
  if (item && kind === "combo") {
    openCombo(view, Number(item.getAttribute("data-item-index")), event);
    return;
  }
  // Buttons, adornments, separators and the empty bar: a tap at that point.
  show(view, await act("tap", { control: index, x: point.x, y: point.y }));
}

function show(view, answer) {
  view.actionError.textContent = answer.ok ? "" : errorText(answer.error);
}

function hidePopup() {
  popup.hidden = true;
  popup.replaceChildren();
}

function placePopup(event) {
  popup.style.left = event.pageX + "px";
  popup.style.top = event.pageY + 4 + "px";
  popup.hidden = false;
}

// A menu caption as the user reads it.
function shownCaption(text) {
  return text.replace(/&(&?)/g, (all, second) => second);
}

const MF_GRAYED = 0x1, MF_DISABLED = 0x2, MF_POPUP = 0x10, MF_SEPARATOR = 0x800, MF_CHECKED = 0x8;

function menuList(view, itemIndex, entries, path) {
  const list = element("ul", { role: "menu" });
  for (const entry of entries || []) {
    if (entry.flags & MF_SEPARATOR) {
      list.appendChild(element("li", { "data-separator": "" }));
      continue;
    }
    const enabled = !(entry.flags & (MF_GRAYED | MF_DISABLED));
    const li = element("li", { role: "menuitem", "data-menu-text": shownCaption(entry.text || ""),
      "data-enabled": String(enabled) }, (entry.flags & MF_CHECKED ? "\u2713 " : "") + shownCaption(entry.text || ""));
    const here = path.concat([entry.text || ""]);
    if (entry.items) {
      li.classList.add("sub");
      li.appendChild(menuList(view, itemIndex, entry.items, here));
      li.addEventListener("click", (event) => {
        event.stopPropagation();
        for (const open of li.parentElement.querySelectorAll(":scope > li.open")) if (open !== li) open.classList.remove("open");
        li.classList.toggle("open");
      });
    } else {
      li.addEventListener("click", async (event) => {
        event.stopPropagation();
        if (!enabled) return;
        hidePopup();
        const answer = await act("choose", { control: view.data.index, item: itemIndex, path: here.join("\n") });
        if (answer.ok && answer.result === false) answer.error = { description: "the menu did not take the choice" };
        show(view, answer.ok && answer.result === false ? { ok: false, error: answer.error } : answer);
      });
    }
    list.appendChild(li);
  }
  return list;
}

function openMenu(view, itemIndex, caption, event) {
  const menu = (view.data.menus || {})[String(itemIndex)] || [];
  let entries = menu;
  let path = [];
  const top = caption === null ? null : menu.find((entry) => shownCaption(entry.text || "") === caption);
  if (top) {
    entries = top.items || [];
    path = [top.text];
    if (!top.items) {
      act("choose", { control: view.data.index, item: itemIndex, path: top.text }).then((answer) => show(view, answer));
      return;
    }
  }
  popup.replaceChildren(menuList(view, itemIndex, entries, path));
  popup.dataset.menuFor = view.data.index + ":" + itemIndex;
  placePopup(event);
}

function openCombo(view, itemIndex, event) {
  const combo = (view.data.combos || {})[String(itemIndex)] || { texts: [] };
  const edit = element("div", { class: "combo-edit" });
  const input = element("input", { "data-combo-text": "", value: combo.text || "" });
  input.addEventListener("keydown", async (e) => {
    if (e.key === "Escape") hidePopup();
    if (e.key !== "Enter") return;
    hidePopup();
    show(view, await act("type", { control: view.data.index, item: itemIndex, text: input.value }));
  });
  edit.appendChild(input);
  const list = element("ul", { role: "listbox" });
  (combo.texts || []).forEach((text, position) => {
    const li = element("li", { role: "option", "data-position": position }, text);
    if (position === combo.selection) li.classList.add("open");
    li.addEventListener("click", async (e) => {
      e.stopPropagation();
      hidePopup();
      show(view, await act("select", { control: view.data.index, item: itemIndex, position }));
    });
    list.appendChild(li);
  });
  popup.replaceChildren(edit, list);
  popup.dataset.menuFor = "";
  placePopup(event);
  input.focus();
}

document.addEventListener("click", (event) => {
  if (!popup.hidden && !popup.contains(event.target) && !event.target.closest(".drawing")) hidePopup();
});
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") hidePopup();
});

// ---------------------------------------------------------------------------
// Keeping up with the host

async function resync() {
  if (state.resyncing) return;
  state.resyncing = true;
  try {
    const response = await fetch(url("/state"));
    if (!response.ok) return;
    const whole = await response.json();
    eventList.replaceChildren();
    state.lastSeq = 0;
    addEvents(whole.events || []);
    state.lastSeq = whole.last_seq || state.lastSeq;
    updateControls(whole.controls || []);
  } catch (error) {
    serverGone();
  } finally {
    state.resyncing = false;
    const held = state.held;
    state.held = [];
    addEvents(held);
  }
}

const incoming = { events: [], controls: [], scheduled: false };

function flush() {
  incoming.scheduled = false;
  const events = incoming.events;
  incoming.events = [];
  if (events.length) addEvents(events);
  const controls = incoming.controls;
  incoming.controls = [];
  if (controls.length) {
    updateControls(controls);
    refreshGrids();
  }
}

function connect() {
  const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + url("/events"));
  state.socket = socket;
  socket.addEventListener("open", () => {
    setStatus("live");
    serverBack();
    resync();
  });
  socket.addEventListener("message", (message) => {
    const data = JSON.parse(message.data);
    if (data.type === "events") {
      if (state.resyncing) state.held.push(...data.items);
      else incoming.events.push(...data.items);
    } else if (data.type === "update") {
      // Only what changed, in order: applied as it came.
      incoming.controls.push(...data.controls);
    } else if (data.type === "resync") {
      resync();
      return;
    }
    // What arrives between two frames is put on the page once.
    if (!incoming.scheduled) {
      incoming.scheduled = true;
      requestAnimationFrame(flush);
    }
  });
  socket.addEventListener("close", async () => {
    setStatus("closed");
    // Dropped (a page that fell behind) or the host has ended: which one,
    // the state request says.
    try {
      const response = await fetch(url("/state"), { cache: "no-store" });
      if (!response.ok) throw new Error("HTTP " + response.status);
    } catch (error) {
      serverGone();
    }
    setTimeout(connect, 2000);
  });
}

connect();
