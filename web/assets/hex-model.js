// Every hexadecimal number the page shows, in the few forms it uses. No DOM here, so it runs
// under node --test.

/** Chip id: "0x" and at least four lower-case hex digits. */
export function formatChipId(id) {
  return `0x${Number(id).toString(16).padStart(4, "0")}`;
}

/** Entry address: "0x" and upper-case hex digits without leading zeros. */
export function formatEntry(addr) {
  return `0x${Number(addr).toString(16).toUpperCase()}`;
}

/** 0x%08X: load addresses. */
export function hex8(n) {
  return `0x${(Number(n) >>> 0).toString(16).toUpperCase().padStart(8, "0")}`;
}

/** 0x%X: offsets and sizes; a negative or missing number shows as 0x0. */
export function hex(n) {
  return `0x${Math.max(0, Math.trunc(Number(n) || 0)).toString(16).toUpperCase()}`;
}

/** 0x%02X: a checksum byte. */
export function hexByte(n) {
  return `0x${(Number(n) & 0xff).toString(16).toUpperCase().padStart(2, "0")}`;
}
