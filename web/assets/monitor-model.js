// The "串口监视" section's pure logic: the lines kept and shown, filters, times, the automatic
// opening after a real flash and the save file's default name. Lines come from monitor_status:
// { seq, time (ms since 1970), kind ("device", "event", "decoded"), text, level, tag }.

/** Lines the page keeps to redraw after a filter change; the save file keeps every line. */
export const KEEP_LINES = 20000;
/** Lines in the box at once. */
export const SHOW_LINES = 4000;
export const LEVELS = ["E", "W", "I", "D", "V"];
export const BAUDS = [115200, 74880, 230400, 460800, 921600, 1500000, 2000000];

/** A monitor's lines on the page: appended in order, a marker where lines were missed. */
export function emptyLog() {
  return { lines: [], last: 0 };
}

export function droppedLine(count, after) {
  return {
    seq: after + 0.5, time: Date.now(), kind: "dropped", level: "", tag: "",
    text: `--- 显示跟不上，略过了 ${count} 行（保存的日志中完整保留）---`,
  };
}

/**
 * Takes one monitor_status answer into the log. Returns the lines that are new (the marker of
 * missed lines first when there were any); a stale answer (lines already taken) adds nothing.
 */
export function takeAnswer(log, answer) {
  const lines = Array.isArray(answer?.lines) ? answer.lines : [];
  const added = [];
  if (Number(answer?.dropped) > 0 && lines.length > 0 && lines[0].seq > log.last) {
    added.push(droppedLine(Number(answer.dropped), log.last));
  }
  for (const line of lines) {
    if (typeof line?.seq !== "number" || line.seq <= log.last) continue;
    added.push(line);
    log.last = line.seq;
  }
  if (lines.length === 0 && Number(answer?.last) > log.last && Number(answer?.dropped) > 0) {
    log.last = Number(answer.last);
  }
  log.lines.push(...added);
  if (log.lines.length > KEEP_LINES) log.lines.splice(0, log.lines.length - KEEP_LINES);
  return added;
}

/** A filter from the level boxes ticked and the tag field ("wifi, boot": either tag; empty: all). */
export function makeFilter(levels, tagText) {
  const tags = String(tagText ?? "").split(/[\s,]+/).filter(Boolean);
  return { levels: new Set(levels), tags };
}

/** Whether a line passes. The monitor's own lines always show; plain text goes with level "I"'s box off only when every box is off. */
export function lineVisible(line, filter) {
  if (line.kind !== "device") return true;
  if (line.level) {
    if (!filter.levels.has(line.level)) return false;
  } else if (filter.levels.size === 0) {
    return false;
  }
  if (filter.tags.length > 0) return filter.tags.includes(line.tag);
  return true;
}

/** The class of a line in the box: its level's colour as idf monitor gives it, or its kind's. */
export function lineClass(line) {
  if (line.kind === "event" || line.kind === "dropped") return "mon-line mon-event";
  if (line.kind === "decoded") return "mon-line mon-decoded";
  return line.level ? `mon-line mon-${line.level.toLowerCase()}` : "mon-line";
}

const two = (n) => String(n).padStart(2, "0");

/** "14:03:07.042", the local time a line arrived. */
export function formatTime(ms) {
  const date = new Date(ms);
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(date.getMilliseconds()).padStart(3, "0")}`;
}

/** The text a line shows, with its time in front when asked. */
export function lineText(line, timestamps) {
  return timestamps ? `${formatTime(line.time)} ${line.text}` : line.text;
}

/** The last SHOW_LINES lines that pass the filter, oldest first. */
export function visibleTail(lines, filter) {
  const out = [];
  for (let i = lines.length - 1; i >= 0 && out.length < SHOW_LINES; i -= 1) {
    if (lineVisible(lines[i], filter)) out.push(lines[i]);
  }
  return out.reverse();
}

/** Whether a flash view just ended a real flash (it ran at the last look and no longer does). */
export function realFlashEnded(before, now) {
  return Boolean(before?.running && before?.real && now && !now.running && (now.ok || now.failed));
}

/**
 * Where "保存" writes by default: beside the snapshot (the program's own folder under the
 * user's home), named after the time ("monitor-20261218-140307.log").
 */
export function defaultSavePath(snapshotPath, now = new Date()) {
  const text = String(snapshotPath ?? "");
  const cut = Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\"));
  const folder = cut >= 0 ? text.slice(0, cut + 1) : "";
  const stamp = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `${folder}monitor-${stamp}.log`;
}

/** The status line and button states from the last answer. */
export function monitorLook(status) {
  const running = Boolean(status?.running);
  const state = status?.state ?? "stopped";
  let text = "未打开";
  let className = "mon-state dim";
  if (running && state === "connected") {
    text = `监视中 · ${status.port} @ ${status.baud}`;
    className = "mon-state ok";
  } else if (running && state === "waiting") {
    text = `串口已断开，等待设备重新出现… (${status.port})`;
    className = "mon-state warn";
  } else if (status?.port) {
    text = `已停止 · ${status.port}`;
  }
  if (status?.error && state !== "connected") text += ` · ${status.error}`;
  const connected = running && state === "connected";
  // A raw socket:// link carries no DTR or RTS: nothing to reset with.
  const lines = !String(status?.port ?? "").startsWith("socket://");
  return {
    text, className, running, startText: running ? "■ 停止" : "▶ 打开串口",
    sendDisabled: !connected, resetDisabled: !connected || !lines,
  };
}
