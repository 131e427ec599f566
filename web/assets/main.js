// Page entry: the simulator tab first (its poll starts at once), the flash tab's start
// just before the simulator's start-up sequence, then the upgrade tab.
// Every module is named here so all are fetched at once, not import level by import level
// (WebKitGTK does not use <link rel="modulepreload">: it fetched each module twice).
import "./backend.js";
import "./dom.js";
import "./format.js";
import "./details-model.js";
import "./flash-model.js";
import "./upgrade-format.js";
import "./station-model.js";
import { initFlash, renderFlash } from "./flash.js";
import { context, initSim, setFlashRenderer } from "./sim.js";
import { initStation } from "./station.js";
import { initUpgrade } from "./upgrade.js";

setFlashRenderer(renderFlash);
let flashStartUp;
let stationStartUp;
const simStartUp = initSim(() => {
  flashStartUp = initFlash(context);
  stationStartUp = initStation(context);
});
const upgradeStartUp = initUpgrade(context, simStartUp);
// The start-up sequence is over once the first firmware is shown, both port lists are answered
// and the first manifest refresh has ended (either way); marked on the document for whoever
// waits for a settled page (the end-to-end tests do).
Promise.allSettled([simStartUp, flashStartUp, stationStartUp, upgradeStartUp]).then(() => {
  document.documentElement.dataset.startup = "done";
});
