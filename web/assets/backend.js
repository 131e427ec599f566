// The page's only way to the backend: window.__TAVRO__.invoke, defined by the window
// at document start. A failure rejects with exactly the command's message text.

const shell = window.__TAVRO__ ?? {};

export function invoke(cmd, args = {}) {
  if (typeof shell.invoke !== "function") return Promise.reject("no backend: the page runs outside the simulator window");
  return shell.invoke(cmd, args);
}

/** Platform values handed over by the window (snapshot path, manifest URL, ...). */
export const platform = shell;
