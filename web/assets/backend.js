// The page's only way to the backend: window.__TAVRO__.invoke. The window defines it at document
// start; served to a browser (tavro-sim --browser), the page defines it here on top of the
// program's HTTP bridge, with the secret the address carries in its fragment (#token=...).
// Either way a failure rejects with exactly the command's message text.

const shell = window.__TAVRO__ ?? (await browserShell()) ?? {};

export function invoke(cmd, args = {}) {
  if (typeof shell.invoke !== "function") return Promise.reject("no backend: the page runs outside the simulator window");
  return shell.invoke(cmd, args);
}

/** Platform values handed over by the window (snapshot path, manifest URL, ...). */
export const platform = shell;

/** window.__TAVRO__ for a page the program serves to a browser; null anywhere else. */
async function browserShell() {
  const token = new URLSearchParams(location.hash.slice(1)).get("token");
  if (location.protocol !== "http:" || !token) return null;
  const secret = { "X-Tavro-Token": token };
  const request = async (path, init = {}) => {
    let response;
    try {
      response = await fetch(path, { ...init, headers: { ...secret, ...init.headers }, cache: "no-store" });
    } catch (error) {
      throw `模拟器未响应: ${error?.message ?? error}`;
    }
    if (!response.ok) throw (await response.text()).trim() || `HTTP ${response.status}`;
    return response.json();
  };
  const post = async (path, body, headers) => {
    const answer = await request(path, { method: "POST", body, headers });
    if (!answer.ok) throw answer.error;
    return answer.result;
  };

  let values = {};
  try { values = await request("/values"); } catch { /* the page shows its defaults; invoke still works */ }
  values.invoke = (cmd, args) =>
    post("/invoke", JSON.stringify({ cmd, args: args ?? {} }), { "Content-Type": "application/json" });
  installDropUpload((file) => post("/upload", file, { "X-Tavro-File-Name": encodeURIComponent(file.name) }));
  // Tells the program this page has gone (closed, or reloading: a reloaded page asks again at once).
  window.addEventListener("pagehide", () => {
    fetch("/bye", { method: "POST", headers: secret, keepalive: true }).catch(() => {});
  });
  window.__TAVRO__ = Object.freeze(values);
  return window.__TAVRO__;
}

/** A browser gives a dropped file's bytes, not its path: the file is uploaded first, then handed to
 * the page as the window hands over a drop ("tavro-dragdrop" events, the drop with the file's path). */
function installDropUpload(upload) {
  const send = (type, paths = []) => window.dispatchEvent(new CustomEvent("tavro-dragdrop", { detail: { type, paths } }));
  const carriesFiles = (event) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
  let depth = 0;  // enter and leave come for every element crossed
  window.addEventListener("dragenter", (event) => {
    if (!carriesFiles(event)) return;
    if (depth++ === 0) send("enter");
  });
  window.addEventListener("dragover", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    send("over");
  });
  window.addEventListener("dragleave", (event) => {
    if (!carriesFiles(event) || --depth > 0) return;
    depth = 0;
    send("leave");
  });
  window.addEventListener("drop", async (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth = 0;
    send("leave");
    const file = event.dataTransfer.files[0];
    if (!file) return;
    try {
      const { path } = await upload(file);
      send("drop", [path]);
    } catch (error) {
      console.error("upload failed:", error);
    }
  });
}
