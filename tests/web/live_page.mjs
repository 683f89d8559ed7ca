// The live page in a real browser: starts `ctlhost --serve` on the
// playground, drives Debian's chromium through Playwright and checks that
// the page plays the user through the host (bar taps, menus, combo lists,
// member edits, the serial line) and that the server refuses requests
// without the token or with a foreign Host header.
//
//   CTLHOST=build/bin/ctlhost PLAYGROUND=examples/playground.lua node tests/web/live_page.mjs
//
// Environment: CHROMIUM (default /usr/bin/chromium), SCREENSHOT (where the
// page's picture goes; none when unset).
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import readline from "node:readline";

const ctlhost = process.env.CTLHOST;
const playground = process.env.PLAYGROUND;
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";
const screenshot = process.env.SCREENSHOT || "";
assert.ok(ctlhost && playground, "CTLHOST and PLAYGROUND must name the program and the script");

// Starts the host on a free port; resolves with the child and its address.
function startHost(args) {
  const child = spawn(ctlhost, ["--serve", playground, "--port", "0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, stderr: () => stderr })));
  const lines = readline.createInterface({ input: child.stdout });
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no address line from ctlhost: " + stderr)), 30000);
    lines.on("line", (line) => {
      const m = /^serving http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32})$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ port: Number(m[1]), token: m[2], url: line.slice("serving ".length) });
      }
    });
    child.on("exit", () => reject(new Error("ctlhost ended before serving: " + stderr)));
  });
  return { child, exited, address };
}

// A raw request, so that the Host header can be anything.
// With upgrade, it asks for the event socket; a granted handshake answers 101.
function request(port, path, { method = "GET", host, body, origin, upgrade } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Host: host || `127.0.0.1:${port}` };
    if (origin) headers.Origin = origin;
    if (upgrade) {
      headers.Connection = "Upgrade";
      headers.Upgrade = "websocket";
      headers["Sec-WebSocket-Version"] = "13";
      headers["Sec-WebSocket-Key"] = "dGhlIHNhbXBsZSBub25jZQ==";
    }
    if (body !== undefined) {
      headers["Content-Type"] = "application/x-www-form-urlencoded";
      headers["Content-Length"] = Buffer.byteLength(body);
    }
    const req = http.request({ host: "127.0.0.1", port, path, method, headers }, (res) => {
      let text = "";
      res.on("data", (chunk) => { text += chunk; });
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, text: "" });
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

async function state(address) {
  const answer = await request(address.port, `/state?token=${address.token}`);
  assert.equal(answer.status, 200);
  return JSON.parse(answer.text);
}

function member(control, name) {
  return control.members.find((m) => m.name === name);
}

// Says which check runs, so that a failure's output shows where it stopped.
function step(text) {
  console.log(`${new Date().toISOString()} ${text}`);
}

// Waits until an event with exactly this text is in the page's log.
async function waitForEvent(page, text) {
  await page.waitForFunction((wanted) => [...document.querySelectorAll("#events li")].some((li) => li.textContent === wanted),
    text, { timeout: 30000 }).catch(async () => {
    const shown = await page.$$eval("#events li", (items) => items.map((li) => li.textContent));
    throw new Error(`no event "${text}" in the log; it holds: ${JSON.stringify(shown.slice(-10))}`);
  });
}

async function checkRefusals(address) {
  const { port, token } = address;
  const cases = [
    { what: "the page without the token", path: "/" , status: 403, says: /no token/ },
    { what: "the page with a wrong token", path: "/?token=" + "0".repeat(32), status: 403, says: /not this server's/ },
    { what: "the state without the token", path: "/state", status: 403 },
    { what: "the page with another Host", path: `/?token=${token}`, host: `evil.example:${port}`, status: 403,
      says: /named another host/ },
    { what: "the state with another Host", path: `/state?token=${token}`, host: `evil.example:${port}`, status: 403 },
    { what: "the state with another port in Host", path: `/state?token=${token}`, host: `127.0.0.1:${port + 1}`, status: 403 },
    { what: "an action without the token", path: "/action", method: "POST",
      body: "op=put&control=1&member=ReceiveNotifyLevel&value=9", status: 403 },
    { what: "an action from a page of another origin", path: `/action?token=${token}`, method: "POST",
      origin: "http://evil.example", body: "op=put&control=1&member=ReceiveNotifyLevel&value=9", status: 403 },
    { what: "the event socket without the token", path: "/events", upgrade: true, status: 403 },
    { what: "the event socket with a wrong token", path: "/events?token=" + "0".repeat(32), upgrade: true, status: 403 },
    { what: "the event socket with another Host", path: `/events?token=${token}`, host: `evil.example:${port}`,
      upgrade: true, status: 403 },
    { what: "the event socket from a page of another origin", path: `/events?token=${token}`,
      origin: "http://evil.example", upgrade: true, status: 403 },
    { what: "the event socket with the token", path: `/events?token=${token}`, upgrade: true, status: 101 },
    { what: "the page with the token", path: `/?token=${token}`, status: 200 },
    { what: "the page as localhost", path: `/?token=${token}`, host: `localhost:${port}`, status: 200 },
  ];
  for (const c of cases) {
    const answer = await request(port, c.path, c);
    assert.equal(answer.status, c.status, c.what);
    // A refusal says why.
    if (c.says) assert.match(answer.text, c.says, c.what);
  }
  // The refused action did nothing.
  const now = await state(address);
  assert.notEqual(member(now.controls[0], "ReceiveNotifyLevel").value, "9", "a refused action must not reach the control");
}

// The listening sockets on a port, as local addresses in /proc/net/tcp and tcp6.
function listeners(port) {
  const found = [];
  for (const file of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try { text = fs.readFileSync(file, "utf8"); } catch { continue; }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 4 || fields[3] !== "0A") continue;
      const [ip, hexPort] = fields[1].split(":");
      if (parseInt(hexPort, 16) === port) found.push(ip);
    }
  }
  return found;
}

function memberValue(snapshot, control, name) {
  return member(snapshot.controls[control - 1], name).value;
}

async function waitForValue(address, control, name, wanted) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const value = memberValue(await state(address), control, name);
    if (value === wanted) return;
    if (Date.now() > deadline) throw new Error(`${name} is ${value}, wanted ${wanted}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The grid's editors by type: a check box, a list of named values, a number
// field; read-only rows marked; help on hover.
async function checkGrid(page, address, serial) {
  step("grid editors");
  const drop = serial.locator('[data-member="DropNulls"]');
  await drop.locator("input[type=checkbox]").check();
  await waitForValue(address, 1, "DropNulls", "true");
  await drop.locator("input[type=checkbox]").uncheck();
  await waitForValue(address, 1, "DropNulls", "false");

  const flow = serial.locator('[data-member="FlowControl"] select');
  const names = await flow.locator("option").allTextContents();
  assert.deepEqual(names, ["FLOW_NONE", "FLOW_XONXOFF", "FLOW_RTSCTS", "FLOW_RTSCTS_XONXOFF"], "FlowControl's list");
  await flow.selectOption("1");
  await waitForValue(address, 1, "FlowControl", "1");
  await flow.selectOption({ label: "FLOW_NONE" });
  await waitForValue(address, 1, "FlowControl", "0");

  // A number field; a refused number shows the error and the old value stays.
  const portNumber = serial.locator('[data-member="PortNumber"] input[type=number]');
  await portNumber.fill("17");
  await portNumber.press("Enter");
  await serial.locator('[data-member="PortNumber"] .error', { hasText: "0x8E2901F5 SERIAL_E_BADVALUE" }).waitFor();
  await page.waitForFunction(() =>
    document.querySelector('[data-control="1"] [data-member="PortNumber"] input').value === "3");
  assert.equal(memberValue(await state(address), 1, "PortNumber"), "3");
  // What is no number is refused on the page, before anything is sent.
  await portNumber.fill("");
  await portNumber.pressSequentially("1e");
  await portNumber.press("Enter");
  await serial.locator('[data-member="PortNumber"] .error', { hasText: "not a number" }).waitFor();
  assert.equal(memberValue(await state(address), 1, "PortNumber"), "3");
  await portNumber.press("Escape");

  // Read-only members are marked and have no editor; every row has its help.
  const cts = serial.locator('[data-member="CtsLineOn"]');
  assert.equal(await cts.getAttribute("data-readonly"), "");
  assert.equal(await cts.locator("input, select").count(), 0);
  assert.match(await cts.getAttribute("title"), /clear to send/);
  // Grouped by interface.
  await serial.locator("tr.group", { hasText: "ISerialControl" }).waitFor();
}

// The object tree: a control, its Items, an item, a menu entry's Caption;
// a method with arguments.
async function checkTree(page, address, bar) {
  step("object tree");
  await page.locator('[data-object="2"]').click();
  await page.locator('[data-object="2.Items"]').click();
  await page.locator('[data-object-grid="2.Items"] [data-member="Count"] [data-value]', { hasText: "9" }).waitFor();
  await page.locator('[data-object="2.Items.9"]').click();
  const menubar = page.locator('[data-object-grid="2.Items.9"]');
  await menubar.locator('[data-member="Key"] input').waitFor();
  assert.equal(await menubar.locator('[data-member="Key"] input').inputValue(), "menu");
  await page.locator('[data-object="2.Items.9.Entries"]').click();
  await page.locator('[data-object="2.Items.9.Entries.1"]').click();
  const entry = page.locator('[data-object-grid="2.Items.9.Entries.1"]');
  const caption = entry.locator('[data-member="Caption"] input');
  await caption.waitFor();
  assert.equal(await caption.inputValue(), "File");
  await caption.fill("Datei");
  await caption.press("Enter");
  // The bar draws the new caption.
  await bar.locator('svg [data-item-index="9"] [data-caption="Datei"]').waitFor({ timeout: 30000 });
  await caption.fill("File");
  await caption.press("Enter");
  await bar.locator('svg [data-item-index="9"] [data-caption="File"]').waitFor({ timeout: 30000 });

  step("method with arguments");
  const add = page.locator('[data-object-grid="2.Items"] [data-method="Add"]');
  // Kind offers the named values of ItemKind.
  const kinds = await add.locator('[data-arg="Kind"]').evaluate((input) =>
    [...input.list.options].map((o) => o.value + " " + o.label));
  assert.deepEqual(kinds, ["0 ITEM_BUTTON", "1 ITEM_COMBOBOX", "2 ITEM_MENUBAR"]);
  await add.locator('[data-arg="Kind"]').fill("0");
  await add.locator('[data-arg="Key"]').fill("extra");
  await add.locator("[data-invoke]").click();
  await add.locator("[data-result]", { hasText: "extra" }).waitFor();
  await bar.locator('svg [data-item-index="10"]').waitFor({ timeout: 30000 });
  await page.locator('[data-object-grid="2.Items"] [data-member="Count"] [data-value]', { hasText: "10" }).waitFor();
  // The same key again is refused, and the result says so.
  await add.locator("[data-invoke]").click();
  await add.locator("[data-result]", { hasText: "0x800A8B12" }).waitFor();
  // Remove it again through its own wrapper? Items has no Remove: clear
  // nothing; the extra button stays at the end, out of the other checks' way.
}

// The serial panel on the loopback plug: RTS drives CTS, DTR drives DSR.
async function checkSerialPanel(page, address, serial) {
  step("serial panel");
  const lamp = (name) => serial.locator(`[data-lamp="${name}"]`);
  assert.equal(await lamp("CTS").getAttribute("data-on"), "false");
  await serial.locator('[data-toggle="RTS"]').click();
  await serial.locator('[data-lamp="CTS"][data-on="true"]').waitFor({ timeout: 30000 });
  await serial.locator('[data-toggle="DTR"]').click();
  await serial.locator('[data-lamp="DSR"][data-on="true"]').waitFor({ timeout: 30000 });
  await waitForValue(address, 1, "AssertDtr", "true");
  await serial.locator('[data-toggle="RTS"]').click();
  await serial.locator('[data-lamp="CTS"][data-on="false"]').waitFor({ timeout: 30000 });
  await serial.locator('[data-toggle="Break"]').click();
  await waitForValue(address, 1, "BreakActive", "true");
  await serial.locator('[data-toggle="Break"][aria-pressed="true"]').waitFor();
  await serial.locator('[data-toggle="Break"]').click();
  await waitForValue(address, 1, "BreakActive", "false");
  // The line format from lists.
  await serial.locator('[data-line="baud"]').selectOption("9600");
  await waitForValue(address, 1, "LineFormat", "9600,n,8,1");
  await serial.locator('[data-line="parity"]').selectOption({ label: "even" });
  await waitForValue(address, 1, "LineFormat", "9600,e,8,1");
  await serial.locator('[data-line="parity"]').selectOption({ label: "none" });
  await serial.locator('[data-line="baud"]').selectOption("115200");
  await waitForValue(address, 1, "LineFormat", "115200,n,8,1");
  // An open that fails says why (COM5: has no device here; the tests run
  // with CEPLATFORM_COMMAP_STRICT, so no real port is tried).
  await serial.locator('[data-toggle="Open"]').click();
  await serial.locator('[data-serial-open="false"]').waitFor({ timeout: 30000 });
  const portField = serial.locator('[data-member="PortNumber"] input[type=number]');
  await portField.fill("5");
  await portField.press("Enter");
  await waitForValue(address, 1, "PortNumber", "5");
  await serial.locator('[data-toggle="Open"]').click();
  await serial.locator(".lines .error", { hasText: /SERIAL_E_OPEN.*COM5: no simulated device/ }).waitFor();
  await portField.fill("3");
  await portField.press("Enter");
  await waitForValue(address, 1, "PortNumber", "3");
  await serial.locator('[data-toggle="Open"]').click();
  await serial.locator('[data-serial-open="true"]').waitFor({ timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('[data-control="1"] .lines .error').textContent === "");
  // A line event is logged with its code's name.
  await page.locator("#events li", { hasText: /^PortEvent PE_CTS_CHANGE$/ }).first().waitFor();
}

// The log: time, source, and the filters by text, object and event.
async function checkEventFilter(page) {
  step("event filter");
  const times = await page.$$eval("#events li", (items) => items.map((li) => Number(li.dataset.time)));
  assert.ok(times.length > 0 && times.every((t) => Number.isFinite(t)), "every event has its time");
  await page.fill("#event-filter", "ButtonPressed");
  const visible = () => page.$$eval("#events li", (items) => items.filter((li) => !li.hidden).map((li) => li.textContent));
  let shown = await visible();
  assert.ok(shown.length >= 2 && shown.every((t) => t.includes("ButtonPressed")), "text filter: " + JSON.stringify(shown));
  await page.fill("#event-filter", "");
  await page.selectOption("#event-object", "1");
  shown = await page.$$eval("#events li", (items) => items.filter((li) => !li.hidden).map((li) => li.dataset.control));
  assert.ok(shown.length > 0 && shown.every((c) => c === "1"), "object filter: " + JSON.stringify(shown));
  await page.selectOption("#event-object", "");
  await page.selectOption("#event-name", "MenuEntryChosen");
  shown = await visible();
  assert.deepEqual(shown, ["MenuEntryChosen report"], "event filter");
  await page.selectOption("#event-name", "");
  assert.equal(await page.$$eval("#events li", (items) => items.filter((li) => li.hidden).length), 0);
}

async function main() {
  const host = startHost([]);
  let browser = null;
  try {
    const address = await host.address;
    // Only the loopback address listens.
    assert.deepEqual(listeners(address.port), ["0100007F"], "listening addresses of the port");
    step("refusals");
    await checkRefusals(address);

    // A port that is taken is an error, not a server that never answers.
    const taken = spawn(ctlhost, ["--serve", playground, "--port", String(address.port)], { stdio: ["ignore", "pipe", "pipe"] });
    let takenErr = "";
    taken.stderr.on("data", (chunk) => { takenErr += chunk; });
    const takenCode = await new Promise((resolve) => taken.on("exit", (code) => resolve(code)));
    assert.equal(takenCode, 1, "a second server on the same port fails: " + takenErr);
    assert.match(takenErr, /cannot listen on 127\.0\.0\.1:\d+/);
    // It says what to do, and says it before the script runs (nothing the script prints came first).
    assert.match(takenErr, /--port 0 picks a free one/);
    assert.ok(!/playground ready/.test(takenErr), takenErr);

    step("browser");
    browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ["--no-sandbox"] });
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    await page.goto(address.url);
    await page.locator("#status[data-status=live]").waitFor();
    const bar = page.locator('[data-control="2"]');
    const serial = page.locator('[data-control="1"]');
    await bar.locator('svg [data-item-index="1"]').waitFor();
    // At 1280 x 800 the whole bar is on the screen without scrolling.
    const barBox = await bar.locator("svg").first().boundingBox();
    assert.ok(barBox && barBox.y >= 0 && barBox.y + barBox.height <= 800 && barBox.x + barBox.width <= 1280,
      "the bar is in view: " + JSON.stringify(barBox));
    // The serial control has no picture: it shows its port and state.
    await serial.locator("[data-serial-state]", { hasText: "COM3:" }).waitFor();
    await serial.locator('[data-serial-open="true"]').waitFor();

    step("bar button");
    // A click on a bar button is a tap there: the control fires ButtonPressed.
    await bar.locator('svg [data-item-index="1"]').click();
    await waitForEvent(page, "ButtonPressed new");
    await bar.locator('svg [data-item-index="5"]').click();
    await waitForEvent(page, "ButtonPressed left");

    step("menu");
    // A menu from the menu bar's platform menu, chosen two levels down.
    await bar.locator('svg [data-item-index="9"] [data-caption="File"]').click();
    await page.locator('#popup li[data-menu-text="Recent"]').click();
    await page.locator('#popup li[data-menu-text="report.txt"]').click();
    await waitForEvent(page, "MenuEntryChosen report");

    step("combo box");
    // The combo box as a list: picking a text selects it.
    await bar.locator('svg [data-item-index="8"]').click();
    await page.locator('#popup li[data-position="3"]').click();
    await waitForEvent(page, "ComboSelected zoom");
    assert.equal((await state(address)).controls[1].combos["8"].text, "150%");
    // Typing in its field is the user editing the text.
    await bar.locator('svg [data-item-index="8"]').click();
    await page.locator("#popup [data-combo-text]").fill("120%");
    await page.locator("#popup [data-combo-text]").press("Enter");
    await waitForEvent(page, "ComboEdited zoom");
    assert.equal((await state(address)).controls[1].combos["8"].text, "120%");

    step("adornment");
    // An adornment.
    await bar.locator('svg [data-adornment="ok"]').click();
    await waitForEvent(page, "OkPressed");

    step("member edit");
    // Editing a member puts it through IDispatch: the control's own get sees it.
    const level = serial.locator('[data-member="ReceiveNotifyLevel"]');
    await level.locator("input").fill("4");
    await level.locator("input").press("Enter");
    await page.waitForFunction(() =>
      document.querySelector('[data-control="1"] [data-member="ReceiveNotifyLevel"] [data-value]').textContent === "4");
    assert.equal(member((await state(address)).controls[0], "ReceiveNotifyLevel").value, "4");
    // A refused put shows the HRESULT.
    const portNumber = serial.locator('[data-member="PortNumber"]');
    await portNumber.locator("input").fill("0");
    await portNumber.locator("input").press("Enter");
    await portNumber.locator(".error", { hasText: "0x8E2901F5" }).waitFor();
    assert.equal(member((await state(address)).controls[0], "PortNumber").value, "3");
    // Put back a level of one, so every byte is reported as it arrives.
    await level.locator("input").fill("1");
    await level.locator("input").press("Enter");

    step("serial line");
    // The serial line: text typed goes out through WriteData and comes back through the loopback.
    await serial.locator("[data-serial-in]").fill("hello, loop");
    await serial.locator("[data-serial-in]").press("Enter");
    await page.waitForFunction(() =>
      document.querySelector('[data-control="1"] [data-serial-out]').textContent.includes("hello, loop"), null,
      { timeout: 30000 });
    const hex = await serial.locator("[data-serial-hex]").textContent();
    assert.ok(hex.includes("68 65 6C 6C 6F 2C 20 6C 6F 6F 70"), "hex view: " + hex);

    await checkGrid(page, address, serial);
    await checkTree(page, address, bar);
    await checkSerialPanel(page, address, serial);
    await checkEventFilter(page);

    // Events are in the log in the order they happened, numbered without gaps.
    const seqs = await page.$$eval("#events li", (items) => items.map((li) => Number(li.dataset.seq)));
    seqs.forEach((seq, i) => assert.equal(seq, i + 1, "event numbers"));
    assert.deepEqual(pageErrors, [], "the page raised no script errors");

    if (screenshot) {
      await page.fill("#event-filter", "");
      await page.evaluate(() => { for (const box of document.querySelectorAll("main > *")) box.scrollTop = 0; });
      await page.mouse.move(0, 0);
      await page.screenshot({ path: screenshot });
    }

    step("SIGTERM");
    // SIGTERM ends the host cleanly, with the exit status of a script that
    // ended, while the page is still open and connected.
    host.child.kill("SIGTERM");
    const end = await host.exited;
    // The page says that the server has gone.
    await page.locator("#banner", { hasText: "The server has gone" }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator("#status").getAttribute("data-status"), "gone");
    await browser.close();
    browser = null;
    assert.equal(end.signal, null, "ctlhost ended by itself, not killed");
    assert.equal(end.code, 0, "exit status after SIGTERM: " + end.stderr());
    assert.ok(!/leak check/.test(end.stderr()), end.stderr());
  } finally {
    if (browser) await browser.close();
    if (host.child.exitCode === null && host.child.signalCode === null) host.child.kill("SIGKILL");
  }

  step("form close");
  // Closing the form (the bar's close adornment) ends the host as well.
  const second = startHost([]);
  try {
    const address = await second.address;
    const snapshot = await state(address);
    const bar = snapshot.controls[1].bar;
    // The close adornment's command id on the platform.
    const close = bar.buttons.find((b) => b.kind === "adornment" && b.id === 16);
    assert.ok(close, "the bar has a close adornment");
    const answer = await request(address.port, `/action?token=${address.token}`, { method: "POST",
      body: `op=tap&control=2&x=${close.x + Math.floor(close.w / 2)}&y=${close.y + Math.floor(close.h / 2)}` });
    assert.equal(answer.status, 200);
    let timer = null;
    const end = await Promise.race([second.exited, new Promise((r) => { timer = setTimeout(() => r(null), 30000); })]);
    clearTimeout(timer);
    assert.ok(end, "ctlhost ended after the form was closed");
    assert.equal(end.code, 0, "exit status after the form closed: " + end.stderr());
  } finally {
    if (second.child.exitCode === null && second.child.signalCode === null) second.child.kill("SIGKILL");
  }
  console.log("live page ok");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
