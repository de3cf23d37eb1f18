// The event log, newest first; live events are put on top as they arrive.
import { el, clear } from './dom.js';
import { get } from './api.js';
import { store, subscribe } from './store.js';

const KEEP = 500;

export function describe(event) {
  if (typeof event.text === 'string' && event.text) return event.text;
  const parts = [event.notify || 'event'];
  for (const key of ['ref', 'rx', 'tx', 'online', 'name', 'locked', 'owner', 'key', 'value', 'state', 'detail', 'origin']) {
    if (event[key] !== undefined && event[key] !== null) parts.push(`${key} ${event[key]}`);
  }
  return parts.join(' ');
}

export function createEvents(root) {
  const list = el('ol', { class: 'events', id: 'event-list', reversed: true, 'aria-live': 'polite' });
  root.append(list);
  const seen = new Set();

  function add(event, onTop) {
    if (typeof event.seq === 'number') {
      if (seen.has(event.seq)) return;
      seen.add(event.seq);
    }
    const when = event.time ? String(event.time) : new Date().toISOString();
    const li = el('li', {}, el('time', { text: when }), ' ', el('span', { text: describe(event) }));
    if (onTop) list.prepend(li);
    else list.append(li);
    while (list.children.length > KEEP) list.lastElementChild.remove();
  }

  // At most the last few hundred: the server refuses a replay of more than 1000.
  async function load() {
    try {
      const answer = await get(`/events?since=${Math.max(0, store.seq - 300)}`);
      clear(list);
      seen.clear();
      const events = (answer && answer.events) || [];
      for (const e of events.slice(-KEEP).reverse()) add(e, false);
    } catch (e) {
      /* the live events still arrive */
    }
  }

  subscribe((change) => {
    if (change.kind === 'event') add(change.event, true);
  });
  return { load };
}
