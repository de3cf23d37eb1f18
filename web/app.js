// Starts the page: who is logged in, which views the role may use, the live connection.
import { el, $, say } from './dom.js';
import { get, post, ApiError } from './api.js';
import { store, subscribe, connectLive, disconnectLive, can } from './store.js';
import { createMatrix } from './matrix.js';
import { createSimple } from './simple.js';
import { createPresets } from './presets.js';
import { createDevices, createDevicePage } from './devices.js';
import { createEvents } from './events.js';

const views = ['matrix', 'simple', 'presets', 'devices', 'device', 'events'];
const matrix = createMatrix($('#view-matrix'));
const presets = createPresets($('#view-presets'));
const simple = createSimple($('#view-simple'), presets);
const devices = createDevices($('#view-devices'));
const devicePage = createDevicePage($('#view-device'));
const events = createEvents($('#view-events'));

function applyRole() {
  document.body.dataset.role = store.role || '';
  $('#who').textContent = store.user ? `${store.user} (${store.role})` : store.role ? `(${store.role})` : '';
  $('#logout').hidden = !store.user;
  for (const node of document.querySelectorAll('.routing-only')) node.hidden = !can.route();
  for (const node of document.querySelectorAll('.admin-only')) node.hidden = !can.admin();
}

function showConnection() {
  const badge = $('#connection');
  badge.textContent = store.live ? 'live' : 'stale';
  badge.className = store.live ? 'live' : 'stale';
  document.body.classList.toggle('is-stale', !store.live);
}

function route() {
  const [view, ...rest] = location.hash.replace(/^#/, '').split('/');
  const name = views.includes(view) ? view : matchMedia('(max-width: 600px)').matches ? 'simple' : 'matrix';
  for (const v of views) $(`#view-${v}`).hidden = v !== name;
  for (const link of document.querySelectorAll('nav a')) {
    if (link.getAttribute('href') === `#${name === 'device' ? 'devices' : name}`) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  if (name === 'device') devicePage.open(decodeURIComponent(rest.join('/')));
  if (name === 'matrix') matrix.show();
  if (name === 'simple') simple.show();
  if (name === 'devices') devices.show();
}

function showLogin(message) {
  disconnectLive();
  $('#app').hidden = true;
  $('#login').hidden = false;
  say($('#login-status'), message || '', message ? 'error' : 'ok');
  $('#login-user').focus();
}

async function start() {
  $('#login').hidden = true;
  $('#app').hidden = false;
  await connectLive();
  applyRole();
  route();
  events.load();
}

async function boot() {
  try {
    const me = await get('/me');
    if (!me || !me.role || me.role === 'none') return showLogin();
    store.role = me.role;
    store.user = me.user;
    await start();
  } catch (e) {
    if (e instanceof ApiError && e.code === 401) return showLogin();
    showLogin(`The server did not answer: ${e.message}`);
  }
}

$('#login-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  try {
    const me = await post('/login', { user: $('#login-user').value, password: $('#login-password').value });
    $('#login-password').value = '';
    store.role = me.role;
    store.user = me.user;
    await start();
  } catch (err) {
    say($('#login-status'), err.message, 'error');
  }
});

$('#logout').addEventListener('click', async () => {
  try {
    await post('/logout');
  } catch (e) {
    /* logged out here either way */
  }
  store.user = null;
  store.role = null;
  showLogin();
});

subscribe((change) => {
  if (change.kind === 'connection') showConnection();
  if (change.kind === 'all') applyRole();
  if (change.kind === 'logged-out') showLogin('Your session ended: log in again.');
});
window.addEventListener('hashchange', route);
showConnection();
boot();
