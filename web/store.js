// The one copy of the server's state the views read, kept current by the live socket.
// Listeners get what changed: {kind: 'devices', refs} for a few devices, {kind: 'all'} after a
// refetch, {kind: 'event', event}, {kind: 'connection'}.
import { get, ApiError } from './api.js';

const listeners = new Set();
export const store = {
  role: null,
  user: null,
  seq: 0,
  devices: new Map(), // ref -> device
  presets: [],
  live: false,
  failed: new Map(), // rx ref -> message of its last refused route
};

export function subscribe(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function emit(change) {
  for (const fn of listeners) fn(change);
}

export function transmitters() {
  return [...store.devices.values()].filter((d) => d.kind === 'tx').sort(byNumber);
}

export function receivers() {
  return [...store.devices.values()].filter((d) => d.kind === 'rx').sort(byNumber);
}

function byNumber(a, b) {
  return (a.number ?? 0) - (b.number ?? 0) || String(a.ref).localeCompare(String(b.ref));
}

export const can = {
  route: () => store.role === 'operator' || store.role === 'admin',
  admin: () => store.role === 'admin',
};

export function setState(state) {
  store.seq = state.seq ?? store.seq;
  if (state.role) store.role = state.role;
  if ('user' in state) store.user = state.user;
  store.presets = Array.isArray(state.presets) ? state.presets.map(String) : [];
  const locks = new Map((state.locks || []).map((l) => [l.rx, l.owner]));
  store.devices = new Map();
  for (const d of state.devices || []) {
    if (d.kind === 'rx' && d.locked && !d.lockOwner) d.lockOwner = locks.get(d.ref) || '';
    store.devices.set(d.ref, d);
  }
  emit({ kind: 'all' });
}

export async function refetch() {
  setState(await get('/state'));
}

export function markFailed(rx, message) {
  if (message) store.failed.set(rx, message);
  else store.failed.delete(rx);
  emit({ kind: 'devices', refs: [rx] });
}

let refetchTimer = null;
function refetchSoon() {
  if (refetchTimer) return;
  refetchTimer = setTimeout(() => {
    refetchTimer = null;
    refetch().catch(() => {});
  }, 150);
}

function txRef(value) {
  return value && value !== 'none' && value !== '-' ? value : null;
}

// Applies a notice the page understands; anything else makes it read the whole state again.
export function applyEvent(event) {
  if (typeof event.seq === 'number' && event.seq > store.seq) store.seq = event.seq;
  const device = store.devices.get(event.rx || event.ref);
  switch (event.notify) {
    case 'route':
      if (!device || (txRef(event.tx) && !store.devices.has(event.tx))) return refetchSoon();
      device.source = txRef(event.tx);
      store.failed.delete(device.ref);
      emit({ kind: 'devices', refs: [device.ref] });
      break;
    case 'name':
      if (!device || typeof event.name !== 'string') return refetchSoon();
      device.name = event.name;
      emit({ kind: 'devices', refs: [device.ref] });
      break;
    case 'lock':
      if (!device || typeof event.locked !== 'boolean') return refetchSoon();
      device.locked = event.locked;
      device.lockOwner = event.locked ? String(event.owner ?? '') : '';
      emit({ kind: 'devices', refs: [device.ref] });
      break;
    case 'endpoint':
      if (!device || typeof event.online !== 'boolean') return refetchSoon();
      device.online = event.online;
      if (event.online) device.lastSeen = new Date().toISOString();
      emit({ kind: 'devices', refs: [device.ref] });
      break;
    case 'config':
      if (event.key === 'group' || event.key === 'ip') refetchSoon();
      break;
    case 'schedule':
    case 'fw':
      break;
    default:
      refetchSoon();
  }
  emit({ kind: 'event', event });
}

// The live socket: reconnects with growing pauses and reads the state again after each loss.
let socket = null;
let retryMs = 500;
let stopped = false;

function setLive(live) {
  store.live = live;
  emit({ kind: 'connection' });
}

// Resolves at the socket's first state (or when it closes first): the page's one full read.
export function connectLive() {
  stopped = false;
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(`${scheme}//${location.host}/api/v1/live`);
  socket = ws;
  let settle;
  const first = new Promise((resolve) => {
    settle = resolve;
  });
  ws.addEventListener('message', (message) => {
    let data;
    try {
      data = JSON.parse(message.data);
    } catch (e) {
      return;
    }
    if (!data || typeof data !== 'object') return;
    if (data.type === 'state') {
      retryMs = 500;
      if (!performance.getEntriesByName('state-read').length) performance.mark('state-read');
      setState(data);
      setLive(true);
      settle();
    } else if (data.type === 'event') {
      applyEvent(data);
    }
  });
  ws.addEventListener('close', () => {
    settle();
    if (socket !== ws) return;
    socket = null;
    setLive(false);
    if (stopped) return;
    setTimeout(retry, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  });
  return first;
}

// A server that forgot the session (restarted, timed out) wants a new login, not more retries.
async function retry() {
  if (stopped) return;
  try {
    await get('/me');
  } catch (e) {
    if (e instanceof ApiError && e.code === 401) {
      stopped = true;
      emit({ kind: 'logged-out' });
      return;
    }
  }
  if (!stopped) connectLive();
}

export function disconnectLive() {
  stopped = true;
  if (socket) {
    const ws = socket;
    socket = null;
    ws.close();
  }
  setLive(false);
}
