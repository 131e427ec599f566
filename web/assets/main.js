// Page entry: the tabs and file drops, the simulator tab first (its poll starts at once), the
// flash tab's start just before the simulator's start-up sequence, then the upgrade tab.
// Every module is named here so all are fetched at once, not import level by import level
// (WebKitGTK does not use <link rel="modulepreload">: it fetched each module twice).
import "./backend.js";
import "./details-model.js";
import "./device-model.js";
import "./flash-model.js";
import "./format-model.js";
import "./hex-model.js";
import "./monitor-model.js";
import "./sim-model.js";
import "./station-model.js";
import "./upgrade-model.js";
import { $, toggleClass } from "./dom.js";
import { followFlash, initDevice } from "./device.js";
import {
  fillFlashFirmware, flashKind, initFlash, renderFlash, resetFlashLog, selectFlashFirmware,
} from "./flash.js";
import { initMonitor, monitorSawFlash } from "./monitor.js";
import { context, initSim, loadFirmware } from "./sim.js";
import { initStation } from "./station.js";
import { initUpgrade } from "./upgrade.js";

function clickTab(name) {
  const tab = document.querySelector(`.tab[data-tab="${name}"]`);
  if (tab) tab.click();
}

function installTabs() {
  const tabs = [...document.querySelectorAll(".tab[data-tab]")];
  for (const tab of tabs) {
    tab.addEventListener("click", () => {
      for (const other of tabs) toggleClass(other, "active", other === tab);
      for (const page of document.querySelectorAll(".panel-page")) {
        toggleClass(page, "active", page.id === `page-${tab.dataset.tab}`);
      }
    });
  }
}

// A file dropped on the window is loaded into the simulator.
function installDrop() {
  const overlay = $("drop-overlay");
  window.addEventListener("tavro-dragdrop", (event) => {
    const { type, paths } = event.detail ?? {};
    if (type === "enter" || type === "over") toggleClass(overlay, "show", true);
    else if (type === "leave") toggleClass(overlay, "show", false);
    else if (type === "drop") {
      toggleClass(overlay, "show", false);
      if (Array.isArray(paths) && paths.length > 0) loadFirmware(paths[0]);
    }
  });
  // Files dropped here are the window's business; the view must never open them.
  for (const name of ["dragover", "drop"]) document.addEventListener(name, (event) => event.preventDefault());
}

const shared = { ...context, clickTab };
installTabs();
installDrop();
let flashStartUp;
let stationStartUp;
let monitorStartUp;
const simStartUp = initSim({
  renderFlash: (view) => {
    renderFlash(view);
    followFlash(view);
    monitorSawFlash(view);
  },
  firmwareListed: fillFlashFirmware,
  firmwareLoaded: selectFlashFirmware,
  beforeStartUp: () => {
    initDevice(shared, { kind: flashKind, resetLog: resetFlashLog });
    flashStartUp = initFlash(shared);
    stationStartUp = initStation(shared);
    monitorStartUp = initMonitor(shared);
  },
});
const upgradeStartUp = initUpgrade(shared, simStartUp);
// The start-up sequence is over once the first firmware is shown, both port lists are answered
// and the first manifest refresh has ended (either way); marked on the document for whoever
// waits for a settled page (the end-to-end tests do).
Promise.allSettled([simStartUp, flashStartUp, stationStartUp, monitorStartUp, upgradeStartUp]).then(() => {
  document.documentElement.dataset.startup = "done";
});
