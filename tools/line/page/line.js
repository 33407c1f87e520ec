// The line view's page: tiles of the stations kept live by the server's
// events, and each family's figures fetched from the API.
"use strict";

const QUIET_MS = 15000;
// The station's own status-field words and colours.
const STATE_COLOURS = {
  IDLE: ["rgb(0, 170, 255)", "rgb(255, 255, 255)"],
  SYNC: ["rgb(0, 170, 255)", "rgb(255, 255, 255)"],
  RUN: ["rgb(255, 255, 0)", "rgb(0, 0, 0)"],
  Loading: ["rgb(0, 128, 0)", "rgb(255, 255, 255)"],
  PASS: ["rgb(0, 170, 0)", "rgb(255, 255, 255)"],
  FAIL: ["rgb(255, 0, 0)", "rgb(255, 255, 255)"],
};
const SVG = "http://www.w3.org/2000/svg";

// What the page knows, and what a test reads back: each event's arrival
// time on this browser's clock.
const kavLine = {
  stations: new Map(),
  clockOffset: 0,  // the server's clock minus this browser's
  arrivals: [],
  rfItem: new URLSearchParams(location.hash.slice(1)).get("item") || "",
};
window.kavLine = kavLine;

function serverNow() {
  return Date.now() + kavLine.clockOffset;
}

function percent(ratio) {
  return ratio === null || ratio === undefined ? "–" : (100 * ratio).toFixed(1) + " %";
}

function timeText(ms) {
  return "heartbeat " + new Date(ms).toLocaleTimeString();
}

async function getJson(path) {
  const answer = await fetch(path, { cache: "no-store" });
  const body = await answer.json();
  if (!answer.ok) throw new Error(body.error || answer.statusText);
  return body;
}

function tileOf(name) {
  let tile = document.querySelector(`.tile[data-station="${CSS.escape(name)}"]`);
  if (!tile) {
    tile = document.getElementById("tile-template").content.firstElementChild.cloneNode(true);
    tile.dataset.station = name;
    const slots = tile.querySelector(".slots");
    for (let n = 1; n <= 4; ++n) {
      const slot = document.createElement("div");
      slot.className = "slot";
      slot.dataset.slot = n;
      slots.appendChild(slot);
    }
    const list = document.getElementById("stations");
    const after = [...list.children].find((t) => t.dataset.station > name);
    list.insertBefore(tile, after || null);
  }
  return tile;
}

function renderSlot(element, slot) {
  const state = slot ? slot.state : "";
  element.dataset.state = state;
  element.textContent = state || "–";
  const colours = STATE_COLOURS[state];
  element.style.background = colours ? colours[0] : "";
  element.style.color = colours ? colours[1] : "";
  if (slot && (slot.step || slot.mac)) {
    const detail = document.createElement("small");
    detail.textContent = slot.step || slot.mac;
    element.appendChild(detail);
  }
  element.title = slot ? `slot ${slot.slot} since ${slot.since}` + (slot.mac ? `, MAC ${slot.mac}` : "") : "";
}

function renderTile(station) {
  const tile = tileOf(station.name);
  tile.querySelector(".name").textContent = station.name;
  tile.querySelector(".part").textContent = station.live
    ? `${station.part_number} (${station.chip_family}) · ${station.tool_version}`
    : "no live state";
  const byNumber = new Map(station.slots.map((s) => [s.slot, s]));
  tile.querySelectorAll(".slot").forEach((element) => renderSlot(element, byNumber.get(Number(element.dataset.slot))));
  const today = station.today || { tested: 0, passed: 0, first_pass_yield: null };
  tile.querySelector(".tested").textContent = today.tested;
  tile.querySelector(".passed").textContent = today.passed;
  tile.querySelector(".fpy").textContent = percent(today.first_pass_yield);
  const faults = tile.querySelector(".faults");
  faults.replaceChildren();
  for (const fault of Array.isArray(station.faults) ? station.faults : []) {
    const item = document.createElement("li");
    item.textContent = `${fault.code || ""} ${fault.text || ""}`.trim();
    faults.appendChild(item);
  }
  tickTile(tile, station);
}

// Quiet by this page's own clock: a station that stopped beating turns
// quiet without any event.
function tickTile(tile, station) {
  // a station that reports no live state is neither beating nor quiet
  const quiet = station.live && serverNow() - station.heartbeat_ms > QUIET_MS;
  tile.dataset.quiet = quiet;
  tile.querySelector(".beat-time").textContent = station.live ? timeText(station.heartbeat_ms) : "records only";
}

function tick() {
  document.getElementById("clock").textContent = new Date().toLocaleTimeString();
  for (const station of kavLine.stations.values()) tickTile(tileOf(station.name), station);
}

async function loadStations() {
  const asked = Date.now();
  const answer = await getJson("/api/stations");
  kavLine.clockOffset = answer.now_ms - (asked + Date.now()) / 2;
  const seen = new Set();
  for (const station of answer.stations) {
    kavLine.stations.set(station.name, station);
    seen.add(station.name);
    renderTile(station);
  }
  for (const tile of document.querySelectorAll(".tile")) {
    if (!seen.has(tile.dataset.station)) {
      kavLine.stations.delete(tile.dataset.station);
      tile.remove();
    }
  }
}

function familySection(name) {
  let section = document.querySelector(`.family[data-family="${CSS.escape(name)}"]`);
  if (!section) {
    section = document.getElementById("family-template").content.firstElementChild.cloneNode(true);
    section.dataset.family = name;
    section.querySelector(".family-name").textContent = name;
    const input = section.querySelector(".rf-item");
    input.value = kavLine.rfItem;
    section.querySelector(".rf-form").addEventListener("submit", (event) => {
      event.preventDefault();
      kavLine.rfItem = input.value.trim();
      location.hash = kavLine.rfItem ? "item=" + encodeURIComponent(kavLine.rfItem) : "";
      loadFigures();
    });
    document.getElementById("families").appendChild(section);
  }
  return section;
}

function svgElement(parent, kind, attributes, text) {
  const element = document.createElementNS(SVG, kind);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  if (text !== undefined) element.textContent = text;
  parent.appendChild(element);
  return element;
}

function drawHours(svg, hours) {
  svg.replaceChildren();
  if (!hours || hours.length === 0) return;
  const top = Math.max(1, ...hours.map((h) => h.tested));
  const width = 460 / hours.length;
  hours.forEach((hour, i) => {
    const x = 10 + i * width;
    const tested = (130 * hour.tested) / top;
    const passed = (130 * hour.passed) / top;
    svgElement(svg, "rect", { class: "bar-tested", x, y: 140 - tested, width: width * 0.8, height: tested });
    svgElement(svg, "rect", { class: "bar-passed", x, y: 140 - passed, width: width * 0.8, height: passed });
    if (i % 3 === 0) svgElement(svg, "text", { class: "axis", x, y: 155 }, new Date(hour.hour_ms).getHours());
  });
  svgElement(svg, "text", { class: "axis", x: 10, y: 10 }, `${top} tests`);
}

function drawPareto(table, pareto) {
  const body = table.querySelector("tbody");
  body.replaceChildren();
  const steps = pareto ? pareto.steps : [];
  if (steps.length === 0) {
    body.insertRow().insertCell().textContent = "no failures";
    return;
  }
  for (const step of steps.slice(0, 10)) {
    const row = body.insertRow();
    row.insertCell().textContent = step.key;
    row.insertCell().textContent = step.count;
    row.insertCell().textContent = percent(step.cumulative);
  }
}

function drawRf(section, rf) {
  const svg = section.querySelector(".rf-chart");
  const body = section.querySelector(".cpk tbody");
  svg.replaceChildren();
  body.replaceChildren();
  if (!rf) {
    svgElement(svg, "text", { class: "axis", x: 10, y: 80 }, kavLine.rfItem ? "no figures" : "choose an RF item");
    return;
  }
  const values = rf.points.map((p) => p.value);
  const bounds = values.concat([rf.low, rf.high].filter((v) => v !== null));
  const low = Math.min(...bounds), high = Math.max(...bounds);
  const span = high - low || 1;
  const y = (v) => 145 - (130 * (v - low)) / span;
  for (const [limit, name] of [[rf.low, "low"], [rf.high, "high"]]) {
    if (limit === null) continue;
    svgElement(svg, "line", { class: "limit", x1: 0, x2: 480, y1: y(limit), y2: y(limit) });
    svgElement(svg, "text", { class: "axis", x: 2, y: y(limit) - 2 }, `${name} ${limit}`);
  }
  const step = 460 / Math.max(1, values.length - 1);
  rf.points.forEach((p, i) => {
    svgElement(svg, "circle", { class: p.result === "PASS" ? "point" : "point fail", cx: 10 + i * step, cy: y(p.value), r: 3.5 });
  });
  const rows = [{ name: "all", count: rf.count, mean: rf.mean, sigma: rf.sigma, cpk: rf.cpk }].concat(rf.stations);
  const number = (v, digits) => (v === null ? "–" : v.toFixed(digits));
  for (const station of rows) {
    const row = body.insertRow();
    row.dataset.station = station.name;
    row.insertCell().textContent = station.name;
    row.insertCell().textContent = station.count;
    row.insertCell().textContent = number(station.mean, 3);
    row.insertCell().textContent = number(station.sigma, 3);
    row.insertCell().textContent = number(station.cpk, 2);
  }
}

async function loadFigures() {
  const [yields, pareto] = await Promise.all([getJson("/api/yield"), getJson("/api/pareto")]);
  const paretoOf = new Map(pareto.families.map((f) => [f.family, f]));
  for (const family of yields.families) {
    const section = familySection(family.family);
    section.querySelector(".family-figures").textContent =
      `${family.tested} tested · ${family.passed} passed · yield ${percent(family.yield)} · ` +
      `first pass by module ${percent(family.module_first_pass_yield)}`;
    drawHours(section.querySelector(".hours"), family.hours);
    drawPareto(section.querySelector(".pareto"), paretoOf.get(family.family));
    let rf = null;
    if (kavLine.rfItem) {
      const query = new URLSearchParams({ item: kavLine.rfItem, family: family.family });
      rf = await getJson("/api/rf?" + query).catch(() => null);
      if (rf && rf.count === 0) rf = null;
    }
    drawRf(section, rf);
  }
  document.body.dataset.figures = "loaded";
}

let figuresTimer = null;
// a verdict means a record soon: the figures again shortly after
function figuresSoon() {
  if (figuresTimer === null) {
    figuresTimer = setTimeout(() => {
      figuresTimer = null;
      loadFigures().catch(() => {});
      loadStations().catch(() => {});
    }, 1500);
  }
}

function listen() {
  const link = document.getElementById("link");
  const events = new EventSource("/api/events");
  events.onopen = () => {
    link.dataset.state = "live";
    link.textContent = "live";
    loadStations().catch(() => {});
  };
  events.onerror = () => {
    link.dataset.state = "lost";
    link.textContent = "reconnecting";
  };
  events.addEventListener("station", (event) => {
    const at = Date.now();
    const station = JSON.parse(event.data);
    const known = kavLine.stations.get(station.name);
    station.today = known ? known.today : undefined;
    kavLine.stations.set(station.name, station);
    renderTile(station);
    kavLine.arrivals.push({ station: station.name, at, states: station.slots.map((s) => s.state) });
    if (kavLine.arrivals.length > 1000) kavLine.arrivals.shift();
    if (station.slots.some((s) => s.state === "PASS" || s.state === "FAIL")) figuresSoon();
  });
}

async function start() {
  await loadStations().catch(() => {});
  document.body.dataset.stations = "loaded";
  listen();
  loadFigures().catch(() => {});
  setInterval(tick, 1000);
  setInterval(() => loadFigures().catch(() => {}), 30000);
}

start();
