// The simulator's page: builds the app's screen from the screen description,
// shows what the app publishes (polled from the simulator) and sends the
// user's input back as UI updates of each element's kind.
'use strict';

const POLL_MS = 250;
const LOG_LINES = 300;

// Element name -> {kind, node (shown or hidden), input (holds the value)}.
const elements = new Map();
let lastLog = 0;
let imageSequence = 0;
let imageLoading = false;
let formsFilled = false;

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('data-')) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) {
    if (child !== null && child !== undefined) node.append(child);
  }
  return node;
}

function showMessage(text) {
  const box = document.getElementById('message');
  box.textContent = text;
  box.classList.add('shown');
  clearTimeout(showMessage.timer);
  showMessage.timer = setTimeout(() => box.classList.remove('shown'), 5000);
}

async function post(path, body) {
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(body),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) {
      showMessage(answer.error || ('request refused: ' + response.status));
      return null;
    }
    return answer;
  } catch (error) {
    showMessage('the simulator is not reachable');
    return null;
  }
}

function sendUpdate(name, kind, value) {
  const body = {element: name, kind: kind};
  if (value !== undefined) body.value = value;
  return post('/api/ui', body);
}

// Numbers the way the app prints them: at most six significant digits.
function formatNumber(value) {
  if (value === null || value === undefined || !isFinite(value)) return '';
  return String(Number(Number(value).toPrecision(6)));
}

// --- building the screen ---------------------------------------------------

const builders = {
  'button': (item) => {
    const button = el('button', {type: 'button', id: 'el-' + item.name, textContent: item.label});
    button.addEventListener('click', () => sendUpdate(item.name, 'button'));
    return {node: el('span', {class: 'item'}, button), input: button};
  },
  'checkbox': (item) => {
    const box = el('input', {type: 'checkbox', id: 'el-' + item.name});
    box.addEventListener('change', () => sendUpdate(item.name, 'checkbox', box.checked));
    return {node: el('div', {class: 'item'}, el('label', {}, box, item.label)), input: box};
  },
  'number': (item) => {
    const field = el('input', {type: 'number', step: 'any', id: 'el-' + item.name});
    field.addEventListener('change', () => {
      if (field.value === '' || !isFinite(Number(field.value))) {
        showMessage(item.name + ' needs a number');
        return;
      }
      sendUpdate(item.name, 'number', Number(field.value));
    });
    return {node: el('div', {class: 'item'}, el('label', {}, item.label || null, field)), input: field};
  },
  'text': (item) => {
    let field;
    if (item.options) {
      field = el('select', {id: 'el-' + item.name});
      for (const option of item.options) field.append(el('option', {value: option, textContent: option}));
      // What the screen shows before the app sets a value.
      if (item.default !== undefined) field.value = item.default;
      else field.selectedIndex = -1;
    } else {
      field = el('input', {type: 'text', id: 'el-' + item.name, maxLength: 256});
    }
    field.addEventListener('change', () => sendUpdate(item.name, 'text', field.value));
    return {node: el('div', {class: 'item'}, el('label', {}, item.label, field)), input: field};
  },
  'image': (item) => {
    const image = el('img', {id: 'el-' + item.name, alt: item.label, hidden: true});
    const empty = el('div', {class: 'empty', textContent: 'waiting for the app\u2019s picture'});
    const box = el('div', {class: 'imagebox'}, image, empty);
    // Fractions of the element, which has the camera picture's 4:3 shape; the
    // picture is drawn fitted against its top-left corner, as the app expects.
    box.addEventListener('click', (event) => {
      const rect = box.getBoundingClientRect();
      const x = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
      const y = Math.min(1, Math.max(0, (event.clientY - rect.top) / rect.height));
      sendUpdate(item.name, 'image', {x: x, y: y});
    });
    image.addEventListener('load', () => { imageLoading = false; image.hidden = false; empty.hidden = true; });
    image.addEventListener('error', () => { imageLoading = false; });
    return {node: el('div', {class: 'item'}, box), input: image};
  },
  'shown only': (item) => {
    const node = item.items ? el('div', {class: 'group'}, el('div', {class: 'label', textContent: item.label}))
                            : el('span', {class: 'item shown-only', textContent: item.label});
    return {node: node, input: null};
  },
};

function buildItem(item, parent) {
  let node;
  if (item.name) {
    const widget = builders[item.kind](item);
    node = widget.node;
    node.setAttribute('data-element', item.name);
    elements.set(item.name, {kind: item.kind, node: node, input: widget.input});
  } else {
    node = el('div', {class: 'row'});
  }
  for (const child of item.items || []) buildItem(child, node);
  parent.append(node);
}

function buildScreen(description) {
  document.title = description.title || document.title;
  const screen = document.getElementById('screen');
  for (const panel of description.panels) {
    const section = el('section', {class: 'panel', id: 'panel-' + panel.id}, el('h2', {textContent: panel.title}));
    if (panel.name) {
      section.setAttribute('data-element', panel.name);
      elements.set(panel.name, {kind: panel.kind, node: section, input: null});
    }
    for (const item of panel.items) buildItem(item, section);
    screen.append(section);
  }
}

// --- showing the state -------------------------------------------------------

function showValue(name, widget, value) {
  const input = widget.input;
  // Leave a field alone while the user types into it.
  if (!input || document.activeElement === input && input.tagName === 'INPUT' && input.type !== 'checkbox') return;
  if (widget.kind === 'checkbox') {
    input.checked = value === true;
  } else if (widget.kind === 'number') {
    input.value = formatNumber(value);
  } else if (widget.kind === 'text') {
    input.value = value === null ? '' : value;
    // A text a drop-down does not offer (the app's empty "angleCombo") shows as no choice.
    if (input.tagName === 'SELECT' && input.value !== value) input.selectedIndex = -1;
  }
}

function showElements(published) {
  for (const [name, state] of Object.entries(published)) {
    const widget = elements.get(name);
    if (!widget) continue;
    if ('visible' in state) widget.node.setAttribute('data-visible', state.visible ? 'true' : 'false');
    if ('value' in state) showValue(name, widget, state.value);
  }
}

function showImage(image) {
  if (image.sequence === imageSequence || imageLoading || image.sequence === 0) return;
  const widget = elements.get('shownImage');
  if (!widget) return;
  imageLoading = true;
  imageSequence = image.sequence;
  widget.input.setAttribute('data-sequence', String(image.sequence));
  widget.input.src = '/api/image?sequence=' + image.sequence;
}

function showConnection(state) {
  const badge = document.getElementById('connection');
  badge.textContent = state.connected ? 'app \u201c' + (state.app || '?') + '\u201d connected' : 'no app connected';
  badge.className = 'badge ' + (state.connected ? 'on' : 'off');
  document.getElementById('server').classList.add('hidden');
}

function showCalls(calls) {
  const list = document.getElementById('calls');
  list.replaceChildren(...calls.map((call) => {
    const parts = [el('span', {class: 'status-' + call.status.replace(' ', '.'), textContent: call.status})];
    if (call.reason) parts.push(': ' + call.reason);
    if (call.found) parts.push(el('div', {class: 'found', textContent: call.found}));
    if (call.pose) parts.push(el('div', {class: 'pose', textContent: call.pose}));
    return el('li', {'data-call-id': String(call.id), 'data-status': call.status},
              'call ' + call.id + ' (' + call.cam_name + '): ', ...parts);
  }));
}

function showVariables(variables) {
  const list = document.getElementById('variables');
  const names = Object.keys(variables).sort();
  if (names.length === 0) return;
  list.replaceChildren(...names.map((name) => el('li', {textContent: variables[name]})));
}

function showLog(lines) {
  if (lines.length === 0) return;
  const log = document.getElementById('log');
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  const kept = log.textContent.split('\n').filter((line) => line !== '');
  for (const entry of lines) {
    kept.push(entry.line);
    lastLog = entry.n;
  }
  log.textContent = kept.slice(-LOG_LINES).join('\n');
  if (atBottom) log.scrollTop = log.scrollHeight;
}

function fillForms(state) {
  if (formsFilled) return;
  formsFilled = true;
  const tcp = document.getElementById('tcp-form');
  ['x', 'y', 'z', 'a', 'b', 'c'].forEach((axis, i) => { tcp.elements[axis].value = formatNumber(state.tcp[i]); });
  const call = document.getElementById('call-form');
  for (const [name, value] of Object.entries(state.callDefaults)) call.elements[name].value = value;
}

async function poll() {
  try {
    const response = await fetch('/api/state?log=' + lastLog, {cache: 'no-store'});
    const state = await response.json();
    fillForms(state);
    showConnection(state);
    showElements(state.elements);
    showImage(state.image);
    showCalls(state.calls);
    showVariables(state.variables);
    showLog(state.log);
  } catch (error) {
    document.getElementById('server').classList.remove('hidden');
  }
  setTimeout(poll, POLL_MS);
}

// --- the robot panel -----------------------------------------------------------

function setUpRobotPanel() {
  document.getElementById('tcp-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const form = event.target;
    const pose = {};
    for (const axis of ['x', 'y', 'z', 'a', 'b', 'c']) pose[axis] = Number(form.elements[axis].value);
    if (await post('/api/tcp', pose)) document.getElementById('tcp-note').textContent = 'set; GetTCP answers this pose';
  });
  document.getElementById('call-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const form = event.target;
    post('/api/call', {
      cam_name: form.elements.cam_name.value,
      TargetPosition: form.elements.TargetPosition.value,
      ModelClass: form.elements.ModelClass.value,
    });
  });
}

async function start() {
  setUpRobotPanel();
  try {
    const response = await fetch('screen.json', {cache: 'no-store'});
    buildScreen(await response.json());
  } catch (error) {
    showMessage('the screen description could not be loaded');
  }
  poll();
}

start();
