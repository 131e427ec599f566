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
import { initFlash, renderFlash } from "./flash.js";
import { context, initSim, setFlashRenderer } from "./sim.js";
import { initUpgrade } from "./upgrade.js";

setFlashRenderer(renderFlash);
const simStartUp = initSim(() => initFlash(context));
initUpgrade(context, simStartUp);
