// Sends routes and files each receiver's outcome; shared by the matrix and the simple view.
import { post } from './api.js';
import { store, markFailed, subscribe } from './store.js';
import { say, deviceLabel } from './dom.js';

// routes: [{tx, rx: [refs]}]; one request, one results list in order.
export async function sendRoutes(routes, region) {
  const body = routes.length === 1 ? routes[0] : { routes };
  let answer;
  try {
    answer = await post('/routes', body);
  } catch (e) {
    say(region, `Not routed: ${e.message}`, 'error');
    return false;
  }
  const wanted = new Map();
  for (const r of routes) for (const rx of r.rx) wanted.set(rx, r.tx);
  const refused = [];
  for (const result of (answer && answer.results) || []) {
    const device = store.devices.get(result.rx);
    if (result.ok) {
      if (device && wanted.has(result.rx)) device.source = wanted.get(result.rx);
      markFailed(result.rx, null);
    } else {
      const message = (result.error && result.error.message) || 'refused';
      if (device && result.error && result.error.code === 423) device.locked = true;
      markFailed(result.rx, message);
      refused.push(`${deviceLabel(device) || result.rx}: ${message}`);
    }
  }
  if (refused.length) say(region, `Refused: ${refused.join('; ')}`, 'error');
  else say(region, `Routed ${wanted.size} receiver${wanted.size === 1 ? '' : 's'}.`);
  return refused.length === 0;
}

export function receiverStates(device) {
  const states = [];
  if (!device.online) states.push(['offline', 'offline']);
  if (device.locked) states.push(['locked', device.lockOwner ? `locked by ${device.lockOwner}` : 'locked']);
  if (store.failed.has(device.ref)) states.push(['failed', `failed: ${store.failed.get(device.ref)}`]);
  return states;
}

export { subscribe };
