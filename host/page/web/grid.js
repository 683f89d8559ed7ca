// The live page's property grids and object tree (built into the page after
// page.js, whose helpers they use): a grid per control and per object opened
// in the tree, with editors by type, method rows with their arguments, and
// the tree's nodes that open them.
"use strict";

// ---------------------------------------------------------------------------
// Property grids: one per control, and one per object opened in the tree

const VT_BOOL = 11;
const NUMBER_TYPES = new Set([2, 3, 4, 5, 16, 17, 18, 19, 20, 21, 22, 23]);

function groupRow(name) {
  const row = element("tr", { class: "group" });
  row.appendChild(element("th", { colspan: "2" }, name));
  return row;
}

// A grid: target is the object's tree path; its rows by member name.
function makeGrid(path) {
  const table = element("table", { class: "members" });
  table.appendChild(element("tbody"));
  return { table, path, rows: new Map(), groups: new Set() };
}

function makeEditor(grid, member, row) {
  const put = async (value) => {
    const answer = await act("put", { path: grid.path, member: member.name, value });
    row.error.textContent = answer.ok ? "" : errorText(answer.error);
    row.editing = false;
    // A refused put keeps the old value: the editor shows it again.
    if (!answer.ok) showValue(row, row.member, true);
  };
  if (member.vt === VT_BOOL) {
    const box = element("input", { type: "checkbox", "aria-label": member.name });
    box.addEventListener("change", () => put(box.checked ? "true" : "false"));
    return box;
  }
  if (member.enum) {
    const list = element("select", { "aria-label": member.name });
    for (const v of member.enum) list.appendChild(element("option", { value: String(v.value) }, v.name));
    list.addEventListener("change", () => put(list.value));
    return list;
  }
  const number = NUMBER_TYPES.has(member.vt);
  const input = element("input", { type: number ? "number" : "text", "aria-label": member.name });
  if (number) input.setAttribute("step", member.vt === 4 || member.vt === 5 ? "any" : "1");
  input.addEventListener("input", () => { row.editing = true; });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      row.editing = false;
      showValue(row, row.member, true);
    }
    if (event.key !== "Enter") return;
    // A number field refuses what does not convert before anything is sent.
    if (number && (input.validity.badInput || input.value.trim() === "")) {
      row.error.textContent = "not a number";
      return;
    }
    put(input.value);
  });
  return input;
}

// Shows a member's value; an editor the user is in keeps what is typed
// unless force (a refused put, Escape) puts the value back.
function showValue(row, member, force) {
  const text = member.value === undefined ? "" : String(member.value);
  const shown = member.value_name ? text + " " + member.value_name : text;
  if (row.shown.textContent !== text) row.shown.textContent = text;
  if (row.named && row.named.textContent !== shown) row.named.textContent = shown;
  if (member.error && !row.editor) row.error.textContent = errorText(member.error);
  const editor = row.editor;
  const typing = document.activeElement === editor && editor.type !== "checkbox" && editor.tagName !== "SELECT";
  if (!editor || (!force && (row.editing || typing))) return;
  if (editor.type === "checkbox") editor.checked = member.raw === true || text === "true";
  else editor.value = text;
}

function makeMethodRow(grid, member) {
  const row = element("tr", { "data-method": member.name, class: "method", title: member.help || "" });
  const cell = element("td");
  for (const param of member.params || []) {
    const input = element("input", { "data-arg": param.name, placeholder: param.name + (param.optional ? "?" : ""),
      "aria-label": param.name, title: param.name });
    cell.appendChild(input);
    if (param.enum) {
      // An argument with named values offers them (the value is the number).
      const list = element("datalist", { id: "values-" + (++state.lists) });
      for (const v of param.enum) list.appendChild(element("option", { value: String(v.value), label: v.name }));
      input.setAttribute("list", list.id);
      input.title = param.name + ": " + param.enum.map((v) => v.value + " " + v.name).join(", ");
      cell.appendChild(list);
    }
  }
  const invoke = element("button", { type: "button", "data-invoke": "" }, member.kind === "method" ? "Call" : "Get");
  const result = element("span", { "data-result": "" });
  invoke.addEventListener("click", async () => {
    const params = { path: grid.path, method: member.name };
    for (const input of cell.querySelectorAll("[data-arg]")) params["arg." + input.dataset.arg] = input.value;
    result.textContent = "\u2026";
    const answer = await act("invoke", params);
    result.classList.toggle("error", !answer.ok);
    result.textContent = answer.ok ? "\u2192 " + (answer.result === true ? "done" : String(answer.result)) : errorText(answer.error);
  });
  cell.append(invoke, result);
  const signature = member.name + "(" + (member.params || []).map((p) => p.name).join(", ") + ")";
  row.append(element("td", { class: "name", title: member.help || "" }, signature), cell);
  return { row, member };
}

function makeRow(grid, member) {
  if (member.params) return makeMethodRow(grid, member);
  const row = element("tr", { "data-member": member.name, class: member.kind, title: member.help || "" });
  if (member.readonly) row.setAttribute("data-readonly", "");
  const value = element("td");
  const view = { row, member, error: element("div", { class: "error" }), editor: null, editing: false };
  if (member.writable) {
    // The editor shows the value; [data-value] carries it for tools.
    view.shown = element("span", { "data-value": "", class: "hidden-value" });
    view.editor = makeEditor(grid, member, view);
    value.append(view.shown, view.editor);
  } else {
    view.shown = element("span", { "data-value": "" });
    if (member.enum) {
      // A named value shows its name beside the number.
      view.shown.classList.add("hidden-value");
      view.named = element("span", { class: "named" });
      value.append(view.shown, view.named);
    } else {
      value.append(view.shown);
    }
  }
  if (member.note) value.appendChild(element("div", { class: "note" }, member.note));
  value.appendChild(view.error);
  row.append(element("td", { class: "name", title: member.help || "" }, member.name), value);
  return view;
}

// Puts rows into a grid (new ones in type-information order, by interface).
function updateGrid(grid, members) {
  const body = grid.table.tBodies[0];
  for (const member of members || []) {
    let view = grid.rows.get(member.name);
    if (!view) {
      const group = member.group || "";
      if (group && !grid.groups.has(group)) {
        grid.groups.add(group);
        body.appendChild(groupRow(group));
      }
      view = makeRow(grid, member);
      grid.rows.set(member.name, view);
      body.appendChild(view.row);
    }
    view.member = member;
    if (!member.params) showValue(view, member);
  }
}

// ---------------------------------------------------------------------------
// The object tree: controls, then what they hold, each opening its own grid

function addTreeNode(list, path, label) {
  if (list.querySelector(`:scope > li > button[data-object="${CSS.escape(path)}"]`)) return;
  const li = element("li");
  const button = element("button", { type: "button", "data-object": path }, label);
  button.addEventListener("click", () => openObject(path, button, li));
  li.appendChild(button);
  list.appendChild(li);
}

async function openObject(path, button, li) {
  let grid = state.grids.get(path);
  if (!grid) {
    const box = element("div", { class: "inspector-grid", "data-object-grid": path });
    const heading = element("h3");
    const close = element("button", { type: "button", "aria-label": "close" }, "\u00D7");
    heading.append(element("span", {}, path), close);
    grid = makeGrid(path);
    grid.box = box;
    grid.heading = heading;
    grid.button = button;
    grid.error = element("div", { class: "error" });
    close.addEventListener("click", () => {
      box.remove();
      button.classList.remove("open");
      state.grids.delete(path);
    });
    box.append(heading, grid.error, grid.table);
    inspector.prepend(box);
    state.grids.set(path, grid);
  }
  button.classList.add("open");
  await loadGrid(grid, li);
}

async function loadGrid(grid, li) {
  const answer = await act("grid", { path: grid.path });
  if (!answer.ok) {
    grid.error.textContent = errorText(answer.error);
    return;
  }
  grid.error.textContent = "";
  const data = answer.result;
  grid.heading.firstChild.textContent = grid.path + "  " + (data.title || "");
  updateGrid(grid, data.rows);
  if (li) {
    let sub = li.querySelector(":scope > ul");
    if (!sub) {
      sub = element("ul");
      li.appendChild(sub);
    }
    for (const child of data.children || []) addTreeNode(sub, child.path, child.label);
  }
}

// After a change the open grids read their objects again (once per burst).
function refreshGrids() {
  if (state.refreshTimer || state.grids.size === 0) return;
  state.refreshTimer = setTimeout(() => {
    state.refreshTimer = null;
    for (const grid of state.grids.values()) {
      const li = grid.button.parentElement;
      loadGrid(grid, li);
    }
  }, 150);
}
