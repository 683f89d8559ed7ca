// The live page of ctlhost --serve. Everything it does goes to the host as
// a request: the host plays the user through the same paths as host.ui and
// pushes what changed over a WebSocket.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const controlsBox = document.getElementById("controls");
const eventList = document.getElementById("events");
const statusBox = document.getElementById("status");
const popup = document.getElementById("popup");
const state = { lastSeq: 0, controls: new Map(), socket: null, resyncing: false, held: [] };

function url(path) {
  return path + "?token=" + encodeURIComponent(token);
}

async function act(op, params) {
  const body = new URLSearchParams(Object.assign({ op }, params));
  const response = await fetch(url("/action"), { method: "POST", body });
  if (!response.ok) return { ok: false, error: { hresult: "", description: "HTTP " + response.status } };
  return response.json();
}

function errorText(error) {
  if (!error) return "";
  return [error.hresult, error.description].filter((s) => s).join(" ");
}

function setStatus(name) {
  statusBox.dataset.status = name;
  statusBox.textContent = name;
}

// ---------------------------------------------------------------------------
// The event log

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
    const li = document.createElement("li");
    li.textContent = e.text;
    li.dataset.seq = e.seq;
    li.dataset.wall = e.wall;
    li.dataset.control = e.control;
    li.dataset.from = e.control ? "#" + e.control : "host";
    if (e.name === "ScriptError") li.className = "script-error";
    added.appendChild(li);
    state.lastSeq = e.seq;
  }
  if (!added.firstChild) return;
  eventList.appendChild(added);
  eventList.scrollTop = eventList.scrollHeight;
}

// ---------------------------------------------------------------------------
// A control's section

function element(tag, attributes, text) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function makeSection(control) {
  const section = element("section", { class: "control", "data-control": control.index });
  const title = element("h2");
  title.append(element("span", {}, "#" + control.index + " "), element("span", { class: "progid" }, control.progid));
  const drawing = element("div", { class: "drawing" });
  drawing.addEventListener("click", (event) => onDrawingClick(control.index, event));
  const actionError = element("div", { class: "error action-error" });
  const table = element("table", { class: "members" });
  table.appendChild(element("tbody"));
  section.append(title, drawing, actionError);
  if (control.serial) section.append(makeSerial(control.index));
  section.append(table);
  controlsBox.appendChild(section);
  return { section, drawing, table, actionError, svg: null, rows: new Map(), data: control };
}

function makeSerial(index) {
  const box = element("div", { class: "serial" });
  const textBox = element("div");
  textBox.append(element("div", {}, "Received (text)"), element("pre", { "data-serial-out": "" }));
  const hexBox = element("div");
  hexBox.append(element("div", {}, "Received (hex)"), element("pre", { "data-serial-hex": "" }));
  const send = element("div", { class: "send" });
  const input = element("input", { "data-serial-in": "", placeholder: "text to send (Enter sends)" });
  const error = element("span", { class: "error" });
  input.addEventListener("keydown", async (event) => {
    if (event.key !== "Enter") return;
    const text = input.value;
    const answer = await act("send", { control: index, text });
    error.textContent = answer.ok ? "" : errorText(answer.error);
    if (answer.ok) input.value = "";
  });
  const clear = element("button", { type: "button" }, "Clear");
  clear.addEventListener("click", () => act("clear", { control: index }));
  send.append(element("span", {}, "Send"), input, clear, error);
  box.append(textBox, hexBox, send);
  return box;
}

function makeRow(view, index, member) {
  const row = element("tr", { "data-member": member.name, class: member.kind });
  const value = element("td");
  const shown = element("span", { "data-value": "" });
  value.appendChild(shown);
  const error = element("div", { class: "error" });
  let input = null;
  if (member.writable) {
    input = element("input", { "aria-label": member.name });
    input.addEventListener("keydown", async (event) => {
      if (event.key !== "Enter") return;
      const answer = await act("put", { control: index, member: member.name, value: input.value });
      error.textContent = answer.ok ? "" : errorText(answer.error);
      input.dataset.editing = answer.ok ? "" : "1";
    });
    input.addEventListener("input", () => { input.dataset.editing = "1"; });
    value.appendChild(input);
  }
  value.appendChild(error);
  const kind = member.kind === "method" ? "method" : member.writable ? (member.readable ? "get/put" : "put") : "get";
  row.append(element("td", { class: "name", title: kind }, member.name), value,
    element("td", { class: "help" }, member.note || member.help || ""));
  view.table.tBodies[0].appendChild(row);
  return { row, shown, input, error };
}

function updateControl(control) {
  let view = state.controls.get(control.index);
  if (!view) {
    view = makeSection(control);
    state.controls.set(control.index, view);
  }
  view.data = control;
  view.section.classList.toggle("gone", !control.alive);
  if (!control.alive) return;
  if (control.svg !== view.svg) {
    view.svg = control.svg;
    if (control.svg) view.drawing.innerHTML = control.svg;
    else view.drawing.replaceChildren(element("span", { class: "error" }, control.svg_error || "no drawing"));
  }
  for (const member of control.members || []) {
    let row = view.rows.get(member.name);
    if (!row) {
      row = makeRow(view, control.index, member);
      view.rows.set(member.name, row);
    }
    const text = member.value === undefined ? "" : member.value;
    if (row.shown.textContent !== text) row.shown.textContent = text;
    if (member.error && !row.input) row.error.textContent = errorText(member.error);
    if (row.input && document.activeElement !== row.input && row.input.dataset.editing !== "1") row.input.value = text;
  }
  if (control.serial) {
    const out = view.section.querySelector("[data-serial-out]");
    const hex = view.section.querySelector("[data-serial-hex]");
    if (out.textContent !== control.serial.text) out.textContent = control.serial.text;
    if (hex.textContent !== control.serial.hex) hex.textContent = control.serial.hex;
  }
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
  } finally {
    state.resyncing = false;
    const held = state.held;
    state.held = [];
    addEvents(held);
  }
}

const incoming = { events: [], controls: null, scheduled: false };

function flush() {
  incoming.scheduled = false;
  const events = incoming.events;
  incoming.events = [];
  if (events.length) addEvents(events);
  if (incoming.controls) {
    const controls = incoming.controls;
    incoming.controls = null;
    updateControls(controls);
  }
}

function connect() {
  const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + url("/events"));
  state.socket = socket;
  socket.addEventListener("open", () => {
    setStatus("live");
    resync();
  });
  socket.addEventListener("message", (message) => {
    const data = JSON.parse(message.data);
    if (data.type === "events") {
      if (state.resyncing) state.held.push(...data.items);
      else incoming.events.push(...data.items);
    } else if (data.type === "controls") {
      incoming.controls = data.controls;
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
  socket.addEventListener("close", () => {
    setStatus("closed");
    // The host may have ended; try again now and then.
    setTimeout(connect, 2000);
  });
}

connect();
