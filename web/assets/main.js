// Page entry: the simulator tab first (its poll starts at once), the flash tab's start
// just before the simulator's start-up sequence, then the upgrade tab.
import { initFlash, renderFlash } from "./flash.js";
import { context, initSim, setFlashRenderer } from "./sim.js";
import { initUpgrade } from "./upgrade.js";

setFlashRenderer(renderFlash);
const simStartUp = initSim(() => initFlash(context));
initUpgrade(context, simStartUp);
