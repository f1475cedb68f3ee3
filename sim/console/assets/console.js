// The console's page: follows the session through /api/events and acts through the console's API,
// whose every action is a control command of the simulator (so it shows in the list too).
"use strict";

const $ = (id) => document.getElementById(id);
const kMaxRows = 3000;          // rows kept in the list; older ones leave it
const kHistory = "qlrouter-console-requests";
const kHistoryLength = 10;

let paused = false;
let held = [];                  // journal lines that came while paused
let shown = 0;
let selected = null;

// --- the list of exchanges and log lines --------------------------------------------------------

function pretty(text) {
  if (text === undefined || text === "") return "(empty)";
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch (error) {
    return text;
  }
}

function service(entry) {
  return entry.peer && entry.peer.startsWith("plug-in") ? "plug-in" : entry.peer || "";
}

function cell(row, text, className) {
  const td = row.insertCell();
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function rowFor(entry) {
  const row = document.createElement("tr");
  row.entry = entry;
  cell(row, entry.t.toFixed(3));
  if (entry.kind === "exchange") {
    row.className = "exchange" + (entry.outcome === "ok" ? "" : " failed");
    cell(row, entry.dir === "app>router" ? "app \u2192" : "\u2190 router");
    cell(row, entry.peer);
    cell(row, entry.api !== undefined ? entry.api : entry.type !== undefined ? "type " + entry.type : "");
    cell(row, (entry.method === "request" ? "" : entry.method + " ") + entry.name);
    cell(row, entry.ms.toFixed(1));
    cell(row, entry.outcome, "outcome");
    cell(row, entry.request, "text");
    row.addEventListener("click", () => select(row));
  } else {
    row.className = "line " + entry.kind;
    const who = entry.kind === "app" ? (entry.origin || "app") : entry.kind === "note" ? "router" : "sim";
    cell(row, who);
    for (let i = 0; i < 5; ++i) cell(row, "");
    cell(row, entry.text, "text");
  }
  return row;
}

function matches(entry) {
  const text = $("f-text").value;
  if (entry.kind !== "exchange") {
    // A log line belongs to no service, api or direction: a filter on those leaves it out.
    const narrowed = $("f-service").value || $("f-api").value.trim() || $("f-dir").value;
    return $("f-lines").checked && !narrowed && (!text || entry.text.includes(text));
  }
  const wanted = $("f-service").value;
  if (wanted && service(entry) !== wanted) return false;
  const api = $("f-api").value.trim();
  if (api && String(entry.api) !== api && String(entry.type) !== api) return false;
  if ($("f-dir").value && entry.dir !== $("f-dir").value) return false;
  return !text || [entry.name, entry.request, entry.reply, entry.outcome].some((part) => part.includes(text));
}

function refilter() {
  for (const row of $("list").tBodies[0].rows) row.hidden = !matches(row.entry);
}

// --- the timeline: exchanges over time per service, faults and plug-in starts marked ------------

const kLanes = ["PluginCenter", "DataCenter", "web", "plug-in"];
const kLaneHeight = 14;
const kLabelWidth = 86;
const marks = [];               // {t, lane, failed} of each exchange, {t, event} of the others
let drawPending = false;

function svg(name, attributes, text) {
  const element = document.createElementNS("http://www.w3.org/2000/svg", name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (text) element.textContent = text;
  return element;
}

function noteTimeline(entry) {
  if (entry.kind === "exchange") {
    marks.push({ t: entry.t, lane: kLanes.indexOf(service(entry)), failed: entry.outcome !== "ok" });
  } else if (entry.kind === "sim" && /^(plug-in started|control: fault |step \d+: fault )/.test(entry.text)) {
    marks.push({ t: entry.t, event: entry.text, start: entry.text.startsWith("plug-in started") });
  }
  if (marks.length > kMaxRows) marks.shift();
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(drawTimeline);
  }
}

function drawTimeline() {
  drawPending = false;
  const picture = $("timeline");
  const width = picture.clientWidth;
  const end = Math.max(1, ...marks.map((mark) => mark.t));
  const x = (t) => kLabelWidth + (t / end) * (width - kLabelWidth - 6);
  const shapes = [];
  kLanes.forEach((lane, at) => {
    shapes.push(svg("text", { x: 4, y: at * kLaneHeight + 12, class: "lane" }, lane));
    shapes.push(svg("line", { x1: kLabelWidth, x2: width - 4, y1: at * kLaneHeight + 8,
      y2: at * kLaneHeight + 8, class: "axis" }));
  });
  for (const mark of marks) {
    if (mark.event) {
      const line = svg("line", { x1: x(mark.t), x2: x(mark.t), y1: 0, y2: kLanes.length * kLaneHeight,
        class: mark.start ? "start" : "fault" });
      line.append(svg("title", {}, mark.t.toFixed(3) + " s " + mark.event));
      shapes.push(line);
    } else if (mark.lane >= 0) {
      shapes.push(svg("rect", { x: x(mark.t) - 1, y: mark.lane * kLaneHeight + 3, width: 2, height: 10,
        class: mark.failed ? "exchange failed" : "exchange" }));
    }
  }
  shapes.push(svg("text", { x: width - 4, y: kLanes.length * kLaneHeight + 12, class: "end" },
    end.toFixed(1) + " s"));
  picture.replaceChildren(...shapes);
}

function add(entries) {
  const body = $("list").tBodies[0];
  const scroller = body.closest(".scroll");
  const atEnd = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 4;
  for (const entry of entries) {
    const row = rowFor(entry);
    row.hidden = !matches(entry);
    body.appendChild(row);
    noteTimeline(entry);
    ++shown;
  }
  while (body.rows.length > kMaxRows) body.deleteRow(0);
  if (atEnd) scroller.scrollTop = scroller.scrollHeight;
  $("counts").textContent = shown + " lines" + (held.length ? ", " + held.length + " held" : "");
}

function select(row) {
  if (selected) selected.classList.remove("selected");
  selected = row;
  row.classList.add("selected");
  const entry = row.entry;
  $("detail").hidden = false;
  $("detail-title").textContent = `${entry.t.toFixed(3)} s  ${entry.dir}  ${entry.peer} ${entry.method} ` +
    `${entry.api !== undefined ? entry.api : ""} ${entry.name}  ${entry.outcome}  (${entry.ms.toFixed(1)} ms)`;
  $("detail-request").textContent = pretty(entry.request);
  $("detail-reply").textContent = pretty(entry.reply);
}

$("pause").addEventListener("click", () => {
  paused = !paused;
  $("pause").textContent = paused ? "Resume" : "Pause";
  if (!paused) {
    add(held);
    held = [];
  }
});
for (const id of ["f-service", "f-api", "f-dir", "f-text", "f-lines"]) {
  $(id).addEventListener("input", refilter);
}

// --- the router state and the plug-in process ---------------------------------------------------

function facts(table, pairs) {
  table.replaceChildren();
  for (const [name, value] of pairs) {
    const row = table.insertRow();
    cell(row, name);
    cell(row, String(value));
  }
}

function showState(text) {
  const state = JSON.parse(text);
  const plugin = state.plugin;
  // As the supervisor tells it: the uptime is the current process's, the exit the last one's.
  const exit = plugin.lastExit;
  facts($("plugin"), [
    ["running", plugin.running ? "yes" : "no"], ["pid", plugin.pid],
    ["port", plugin.announcedPort], ["announced pid", plugin.announcedPid],
    ["uptime", plugin.uptime === null ? "-" : plugin.uptime.toFixed(1) + " s"],
    ["starts", plugin.starts], ["restarts", plugin.restarts],
    ["last exit", exit ? `${exit.text} at ${exit.at.toFixed(3)} s` : "-"],
    ["simulator uptime", state.t.toFixed(1) + " s"],
  ]);
  facts($("media"), Object.entries(state.media));
  showSteps(state.scenario);
  // What the router's side does to the plug-in's calls now, as `status` says it.
  const stubs = [...(plugin.stubs || []), ...(plugin.down || []).map((name) => name + " down"),
    ...Object.entries(plugin.latency || {}).map(([name, ms]) => `${name} latency ${ms} ms`)];
  $("stubs").textContent = stubs.length ? stubs.join("\n") : "no fault, reply or latency in effect";
  const downloads = $("downloads").tBodies[0];
  downloads.replaceChildren();
  for (const task of (state.router.downloads || {}).tasks || []) {
    const row = downloads.insertRow();
    cell(row, task.id);
    cell(row, task.url);
    cell(row, task.downloadStatus);
    const bar = document.createElement("progress");
    bar.max = task.fileTotalSize || 1;
    bar.value = task.fileDownloadedSize;
    row.insertCell().append(bar, ` ${task.fileDownloadedSize} / ${task.fileTotalSize}`);
  }
  // The other parts as the model holds them; open ones stay open across refreshes.
  const parts = $("state");
  for (const [name, value] of Object.entries(state.router)) {
    if (name === "downloads" || name === "format" || name === "version") continue;
    let part = parts.querySelector(`details[data-name="${name}"]`);
    if (!part) {
      part = document.createElement("details");
      part.dataset.name = name;
      part.append(document.createElement("summary"), document.createElement("pre"));
      part.firstChild.textContent = name === "pluginConfig" ? "pluginConfig (/etc/plugin_config)" : name;
      parts.appendChild(part);
    }
    part.lastChild.textContent = typeof value === "string" ? value : JSON.stringify(value, null, 2);
  }
}

// --- scenarios run in the session ---------------------------------------------------------------

// The steps as the simulator runs them: ok, FAILED (what it said under it), skipped; while the
// scenario runs, the step running and those still to come.
function showSteps(scenario) {
  $("steps").hidden = !scenario;
  if (!scenario) return;
  $("scenario-name").textContent = scenario.path.split("/").pop() + (scenario.running ? " running" : "");
  const body = $("steps").tBodies[0];
  body.replaceChildren();
  for (const step of scenario.steps) {
    const row = body.insertRow();
    cell(row, step.line);
    cell(row, step.result, step.result);
    cell(row, step.step);
    if (step.result === "FAILED") cell(body.insertRow(), step.detail, "detail").colSpan = 3;
  }
  $("scenario-failure").hidden = !scenario.failure;
  $("scenario-failure").textContent = scenario.failure;
}

let scenarioFile = "pasted.scenario";
$("scenario-file").addEventListener("change", async (event) => {
  const file = event.target.files[0];
  if (file) {
    $("scenario-text").value = await file.text();
    scenarioFile = file.name;
  }
  event.target.value = "";
});
$("scenario-text").addEventListener("input", () => { scenarioFile = "pasted.scenario"; });
$("scenario-run").addEventListener("click", () =>
  act("/api/scenario?name=" + encodeURIComponent(scenarioFile), $("scenario-text").value));

// --- following the session -------------------------------------------------------------------------

const events = new EventSource("/api/events");
// Lines are taken into the list a batch at a time: each addition lays the list out again, which
// once a line would leave a burst of exchanges waiting behind the page for minutes.
const kBatchMs = 100;
let incoming = [];
function takeIncoming() {
  const batch = incoming;
  incoming = [];
  if (paused) {
    held.push(...batch);
    $("counts").textContent = shown + " lines, " + held.length + " held";
  } else {
    add(batch);
  }
}
events.addEventListener("line", (event) => {
  if (incoming.length === 0) setTimeout(takeIncoming, kBatchMs);
  incoming.push(JSON.parse(event.data));
});
events.addEventListener("state", (event) => showState(event.data));
events.addEventListener("simulator", (event) => {
  $("simulator").textContent = event.data;
  $("simulator").className = "badge " + event.data;
});

// --- acting on the router's side ------------------------------------------------------------------

async function act(path, body) {
  const output = $("action-output");
  output.textContent = "...";
  try {
    const response = await fetch(path, { method: "POST", body });
    const reply = response.headers.get("Content-Type").startsWith("application/json")
      ? await response.json() : { ok: false, output: await response.text() };
    output.textContent = reply.output || (reply.ok ? "done" : "failed");
    output.className = reply.ok ? "" : "failed";
    return reply;
  } catch (error) {
    output.textContent = String(error);
    output.className = "failed";
    return { ok: false };
  }
}
// --- recording the actions as a scenario ---------------------------------------------------------

// The actions are control commands, each a scenario step as it stands: a recording replays with
// `qlrouter-sim run --scenario FILE`, from the plug-in's start (its announcement) on.
let recording = false;
let recorded = [];

function showScenario() {
  const text = ["# recorded in the qlrouter-sim console", "expect-call 608 5s", ...recorded].join("\n") + "\n";
  $("scenario").textContent = text;
  const link = $("scenario-download");
  if (link.href.startsWith("blob:")) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
}

$("record").addEventListener("click", () => {
  recording = !recording;
  $("record").textContent = recording ? "Stop recording" : "Record";
  if (recording) $("recording").hidden = false;
  showScenario();
});
$("scenario-clear").addEventListener("click", () => {
  recorded = [];
  showScenario();
});

// Only what succeeded is kept: a step that failed here would fail the replay too.
async function command(line) {
  const reply = await act("/api/command", line);
  if (recording && reply.ok) {
    recorded.push(line);
    showScenario();
  }
  return reply;
}

function history() {
  try {
    return JSON.parse(localStorage.getItem(kHistory)) || [];
  } catch (error) {
    return [];
  }
}

function showHistory() {
  const select = $("req-history");
  select.length = 1;
  for (const text of history()) select.add(new Option(text, text));
}

$("req-send").addEventListener("click", () => {
  const text = $("req-json").value.trim();
  try {
    JSON.parse(text);
  } catch (error) {
    $("action-output").textContent = "no JSON: " + error.message;
    $("action-output").className = "failed";
    return;
  }
  const kept = [text, ...history().filter((old) => old !== text)].slice(0, kHistoryLength);
  localStorage.setItem(kHistory, JSON.stringify(kept));
  showHistory();
  command("request " + text.replace(/\s*\n\s*/g, " "));
});
$("req-history").addEventListener("change", (event) => {
  if (event.target.value) $("req-json").value = event.target.value;
});
$("notify-send").addEventListener("click", () =>
  command(`notify ${$("notify-type").value} ${$("notify-text").value}`.trim()));
$("fault-set").addEventListener("click", () =>
  command(`fault ${$("fault-api").value.trim()} ${$("fault-kind").value} ${$("fault-arg").value}`.trim()));
$("fault-clear").addEventListener("click", () => command(`fault ${$("fault-api").value.trim()} clear`));
$("reply-set").addEventListener("click", () =>
  command(`reply ${$("fault-api").value.trim()} ${$("reply-json").value.trim()}`));
$("service-down").addEventListener("click", () => command(`service ${$("service-name").value} down`));
$("service-up").addEventListener("click", () => command(`service ${$("service-name").value} up`));
$("latency-set").addEventListener("click", () =>
  command(`latency ${$("service-name").value} ${$("latency").value.trim() || "clear"}`));
$("fault-clear-all").addEventListener("click", () => command("fault clear"));
$("reset").addEventListener("click", () => command("reset"));
$("term").addEventListener("click", () => command("term"));
$("restart").addEventListener("click", () => command("restart"));
$("import").addEventListener("change", async (event) => {
  const file = event.target.files[0];
  if (file) await act("/api/import", await file.text());
  event.target.value = "";
});
showHistory();
