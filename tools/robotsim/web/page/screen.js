// The simulator's page: builds the app's screen from the screen description,
// shows what the app publishes as the simulator pushes it (server-sent
// events, each picture fetched as soon as it is announced) and sends the
// user's input back as UI updates of each element's kind.
'use strict';

const LOG_LINES = 300;
const PLOT_CALLS = 20;

// Element name -> {kind, item, node (shown or hidden), input (holds the value), show(value)}.
const elements = new Map();
let lastLog = 0;
let formsFilled = false;
let events = null;
// The state as last received, and when.
let current = null;
let simulatorGoneAt = null;
let lastCallsText = '';
let lastVariablesText = '';

// The picture: the newest sequence announced, the one shown, and how many were drawn.
const picture = {announced: 0, shown: 0, loading: false, drawn: 0, url: null, times: []};
window.pictureStats = picture;

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('data-') || key.startsWith('aria-')) node.setAttribute(key, value);
    else node[key] = value;
  }
  for (const child of children) {
    if (child !== null && child !== undefined) node.append(child);
  }
  return node;
}

function showMessage(text, good) {
  const box = document.getElementById('message');
  box.textContent = text;
  box.classList.toggle('good', !!good);
  box.classList.add('shown');
  clearTimeout(showMessage.timer);
  showMessage.timer = setTimeout(() => box.classList.remove('shown'), 6000);
}

// The answer, or null after showing why the request failed: in `onRefusal`
// when given (a message that stays beside its field), else in the passing message box.
async function post(path, body, contentType, onRefusal) {
  const refuse = onRefusal || showMessage;
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: {'Content-Type': contentType || 'application/json'},
      body: contentType ? body : JSON.stringify(body),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) {
      refuse(answer.error || ('request refused: ' + response.status));
      return null;
    }
    return answer;
  } catch (error) {
    refuse('the simulator is not reachable');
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

// Narrow table cells: three significant digits (a shape match of 0.0123, an area of 1.23e+3).
function shortNumber(value) {
  return isFinite(value) ? String(Number(Number(value).toPrecision(3))) : '';
}

function clock(ms) {
  return new Date(ms).toLocaleTimeString([], {hour12: false});
}

// --- building the screen ---------------------------------------------------

const builders = {
  'button': (item) => {
    const button = el('button', {type: 'button', id: 'el-' + item.name, textContent: item.label});
    button.addEventListener('click', () => sendUpdate(item.name, 'button'));
    return {node: el('span', {class: 'item'}, button), input: button, show: () => {}};
  },
  'checkbox': (item) => {
    if (item.as === 'button') return checkboxButton(item);
    const box = el('input', {type: 'checkbox', id: 'el-' + item.name});
    box.addEventListener('change', () => sendUpdate(item.name, 'checkbox', box.checked));
    const show = (value) => {
      box.indeterminate = value === undefined;
      box.checked = value === true;
    };
    show(undefined);
    return {node: el('div', {class: 'item'}, el('label', {}, box, item.label)), input: box, show: show};
  },
  'number': (item) => (item.readonly ? readout(item, formatNumber) : numberField(item)),
  'text': (item) => {
    if (item.readonly) return readout(item, (value) => value);
    if (item.options) return choices(item);
    const field = el('input', {type: 'text', id: 'el-' + item.name, maxLength: 256, placeholder: 'unknown'});
    field.addEventListener('change', () => sendUpdate(item.name, 'text', field.value));
    const show = (value) => {
      if (document.activeElement === field) return;
      field.value = value === undefined ? '' : value;
      field.classList.toggle('unknown', value === undefined);
    };
    show(undefined);
    return {node: el('div', {class: 'item'}, el('label', {}, item.label, field)), input: field, show: show};
  },
  'image': (item) => (item.name === LIVE_PICTURE ? livePicture(item) : stillPicture(item)),
  'shown only': (item) => {
    const node = item.items ? el('div', {class: 'group'}, el('div', {class: 'label', textContent: item.label}))
                            : el('span', {class: 'item shown-only', textContent: item.label});
    return {node: node, input: null, show: () => {}};
  },
};

// The app's live picture, with the tools to inspect it and clicks that go to the app.
const LIVE_PICTURE = 'shownImage';

function livePicture(item) {
  const image = el('img', {id: 'el-' + item.name, alt: item.label, hidden: true});
  const empty = el('div', {class: 'empty', textContent: 'waiting for the app\u2019s picture'});
  const rate = el('span', {class: 'rate', id: 'picture-rate'});
  const mark = el('div', {class: 'pose-mark', id: 'pose-mark', hidden: true});
  // Clicks go as fractions of the element, which has the camera picture's
  // 4:3 shape; the picture is drawn fitted against its top-left corner, as
  // the app expects.
  const view = PictureView.create(image, (x, y) => sendUpdate(item.name, 'image', {x: x, y: y}),
                                  () => (current && current.elements.picture ? current.elements.picture.value : ''));
  view.layer.append(mark);
  view.box.append(empty, rate);
  image.addEventListener('load', () => {
    image.hidden = false;
    empty.hidden = true;
  });
  return {node: el('div', {class: 'item'}, view.box, view.tools), input: image, show: () => {}};
}

// Any other picture the app shows (the camera model's coverage): shown as
// it comes, fetched again whenever the app sends a new one.
function stillPicture(item) {
  const image = el('img', {id: 'el-' + item.name, alt: item.label, hidden: true});
  const empty = el('div', {class: 'empty', textContent: 'the app has not shown this picture yet'});
  image.addEventListener('load', () => {
    image.hidden = false;
    empty.hidden = true;
  });
  const node = el('div', {class: 'item still-picture'}, el('div', {class: 'label', textContent: item.label}), empty,
                  image);
  return {node: node, input: image, show: () => {}};
}

// The sequence each still picture shows.
const stillShown = new Map();

function showStillPictures(images) {
  for (const [name, image] of Object.entries(images || {})) {
    const widget = elements.get(name);
    if (name === LIVE_PICTURE || !widget || widget.kind !== 'image' || !image.sequence) continue;
    if (stillShown.get(name) === image.sequence) continue;
    stillShown.set(name, image.sequence);
    widget.input.src = '/api/image?element=' + encodeURIComponent(name) + '&sequence=' + image.sequence;
    widget.input.setAttribute('data-sequence', String(image.sequence));
  }
}

// A check box whose state the app publishes only now and then, offered as a
// button that sets it; pressed while the app says it is set.
function checkboxButton(item) {
  const button = el('button', {type: 'button', id: 'el-' + item.name, textContent: item.label, 'aria-pressed': 'false'});
  button.addEventListener('click', () => sendUpdate(item.name, 'checkbox', true));
  const show = (value) => button.setAttribute('aria-pressed', String(value === true));
  return {node: el('span', {class: 'item'}, button), input: button, show: show};
}

// A value the app shows and the screen takes no input into.
function readout(item, format) {
  const output = el('output', {class: 'readout unknown', id: 'el-' + item.name, textContent: 'unknown'});
  const show = (value) => {
    const known = value !== undefined && value !== null;
    output.value = known ? format(value) : 'unknown';
    output.classList.toggle('unknown', !known);
  };
  const label = item.label ? el('span', {textContent: item.label}) : null;
  return {node: el('div', {class: 'item'}, el('label', {}, label, output)), input: output, show: show};
}

function numberField(item) {
  const field = el('input', {type: 'number', step: 'any', id: 'el-' + item.name, placeholder: 'unknown'});
  field.addEventListener('change', () => {
    if (field.value === '' || !isFinite(Number(field.value))) {
      showMessage(item.name + ' needs a number');
      return;
    }
    sendUpdate(item.name, 'number', Number(field.value));
  });
  const show = (value) => {
    // Leave a field alone while the user types into it.
    if (document.activeElement === field) return;
    field.value = formatNumber(value);
    field.classList.toggle('unknown', value === undefined);
  };
  show(undefined);
  return {node: el('div', {class: 'item'}, el('label', {}, item.label || null, field)), input: field, show: show};
}

// A drop-down as a row of choices: pressing one always sends it, also when
// the page already shows it as chosen.
function choices(item) {
  const row = el('span', {class: 'choices', id: 'el-' + item.name, role: 'group'});
  const note = el('span', {class: 'choice-note note'});
  const labels = item.labels || {};
  const buttons = item.options.map((option) => {
    const button = el('button', {type: 'button', textContent: labels[option] || option, 'data-option': option,
                                 'aria-pressed': 'false'});
    if (labels[option]) button.title = 'the app\u2019s name: ' + option;
    button.addEventListener('click', () => sendUpdate(item.name, 'text', option));
    row.append(button);
    return button;
  });
  const show = (value) => {
    row.setAttribute('data-value', value === undefined ? '' : value);
    for (const button of buttons) button.setAttribute('aria-pressed', String(button.dataset.option === value));
    note.textContent = value === undefined ? (item.unset || 'unknown')
                     : item.options.includes(value) ? '' : 'the app shows \u201c' + value + '\u201d, none of these';
    note.classList.toggle('unknown', value === undefined);
  };
  show(undefined);
  const node = el('div', {class: 'item'}, el('div', {}, item.label + ' ', note), row);
  return {node: node, input: row, show: show};
}

function buildItem(item, parent) {
  let node;
  if (item.name) {
    const widget = builders[item.kind](item);
    node = widget.node;
    node.setAttribute('data-element', item.name);
    // Where the app's reason for refusing the value, or the mode's reason for
    // not offering the control, stands beside it.
    const reason = el('span', {class: 'reason', hidden: true, role: 'status'});
    node.append(reason);
    elements.set(item.name, {kind: item.kind, item: item, node: node, input: widget.input, show: widget.show,
                             reason: reason});
  } else {
    node = el('div', {class: 'row'});
  }
  for (const child of item.items || []) buildItem(child, node);
  const place = ITEM_PLACES[item.name];
  (place ? document.getElementById(place) : parent).append(node);
}

// Elements the page shows beside its own controls rather than in their panel:
// which picture the simulation plays, beside the field that replaces it.
const ITEM_PLACES = {SimulationSource: 'simulation-source-slot'};

// The picture first, the wizard beside the work, the other settings below the picture.
const PANEL_PLACES = {image: 'picture-slot', calibration: 'wizard-slot'};

function buildScreen(description) {
  document.title = description.title || document.title;
  for (const panel of description.panels) {
    const section = el('section', {class: 'panel', id: 'panel-' + panel.id}, el('h2', {textContent: panel.title}));
    if (panel.name) {
      section.setAttribute('data-element', panel.name);
      elements.set(panel.name, {kind: panel.kind, item: panel, node: section, input: null, show: () => {}});
    }
    if (panel.id === 'calibration') section.append(buildGuide());
    for (const item of panel.items) buildItem(item, section);
    document.getElementById(PANEL_PLACES[panel.id] || 'screen').append(section);
  }
}

// --- the wizard's guidance -------------------------------------------------------

// Which step the wizard is at, told by the element the app shows only in that step.
const STEP_MARKS = [
  [0, 'buttonStartCalibration'], [1, 'TextDescriptionRobotCalibration'], [2, 'buttonPoint0'], [3, 'buttonPoint1'],
  [4, 'buttonPoint2'], [5, 'buttonPoint3'], [6, 'buttonAdoptRobotPoints'], [7, 'TextDescriptionCameraCalibration'],
  [8, 'buttonAdoptCalibrationPoints'], [9, 'buttonCalibrationFinished'],
];

const MARK_NAMES = ['P0, the corner of the pattern', 'P1, the end of the longer arm',
                    'P2, the end of the shorter arm', 'P3, the inner mark near P0'];

const STEP_TEXTS = {
  0: 'Press \u201cStart calibration\u201d to teach the camera where the robot is.',
  1: 'Put the calibration sheet with its four marks under the camera, then press Next.',
  point: (k) => 'Drive the robot\u2019s tool onto mark ' + MARK_NAMES[k] + ' (set the tool pose in the robot panel ' +
                'when you use this simulator), press \u201cRecord point ' + k + '\u201d, then Next.',
  6: 'Check the accuracy of the four robot points (1 = exact) and press \u201cAdopt robot points\u201d; ' +
     'Next appears once the app has adopted them.',
  7: 'Move the robot\u2019s tool out of the camera\u2019s view, then press Next: the app shows the calibration ' +
     'picture and searches the four marks.',
  // The mark search uses the image filter in either detector mode, never the
  // detector's own settings, so only the filter panel is named.
  8: 'All four marks must be found (accuracy -1: not all found). Adjust contrast, brightness and blur in ' +
     '\u201cImage filter\u201d until they are, press \u201cSearch again\u201d, then \u201cAdopt camera points\u201d ' +
     'and Next.',
  9: 'The calibration is complete and stored; press Finish.',
};

// What the page says of an adoption; the app's own text (its measure beside
// its limit) follows, or else the measure the app published.
const ADOPTION_TEXTS = {
  buttonAdoptRobotPoints: {
    step: 6,
    measure: 'AccuracyRobotValue',
    pending: 'waiting for the app to adopt the robot points\u2026',
    adopted: 'Adopted: the app took the robot points; Next leads on.',
    refused: 'Refused: the app did not adopt the robot points (the app prints \u201cAccuracy of Points not ' +
             'ok\u201d). Go Back and record the marks again.',
  },
  buttonAdoptCalibrationPoints: {
    step: 8,
    measure: 'AccuracyCameraValue',
    pending: 'waiting for the app to adopt the camera points\u2026',
    adopted: 'Adopted: the app took the camera points; Next leads on.',
    refused: 'Refused: the app did not adopt the camera points. Adjust the image filter, press \u201cSearch ' +
             'again\u201d and adopt again.',
  },
};

const COORDINATE_READOUTS = ['PointCoordinateX', 'PointCoordinateY', 'PointCoordinateZ'];

function adoptionText(adoption, texts, published) {
  const said = texts[adoption.result];
  if (adoption.text) return said + ' ' + adoption.text;
  const measure = published[texts.measure];
  const known = adoption.result !== 'pending' && measure && typeof measure.value === 'number';
  return said + (known ? ' (accuracy ' + formatNumber(measure.value) + '; 1 = exact)' : '');
}

function pointText(state, k) {
  const point = state.wizard.points[k];
  if (point) return 'P' + k + ': ' + point.map(formatNumber).join(', ') + ' mm';
  if (state.wizard.refusedPoints && state.wizard.refusedPoints[k]) {
    return 'P' + k + ': not recorded \u2013 the app kept no tool pose for it; check the pose and record it again';
  }
  return 'P' + k + ': not recorded yet';
}

function buildGuide() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('width', '120');
  svg.setAttribute('height', '90');
  svg.setAttribute('viewBox', '0 0 120 90');
  svg.setAttribute('aria-label', 'the four marks of the calibration sheet');
  // P0 the corner, P1 at the end of the longer arm, P2 of the shorter one, P3 inside near P0.
  const marks = [[20, 70], [105, 70], [20, 15], [37, 59]];
  marks.forEach(([x, y], k) => {
    const circle = document.createElementNS(ns, 'circle');
    circle.setAttribute('cx', x);
    circle.setAttribute('cy', y);
    circle.setAttribute('r', k === 3 ? 4 : 6);
    circle.setAttribute('class', 'mark');
    circle.setAttribute('data-mark', String(k));
    const text = document.createElementNS(ns, 'text');
    text.setAttribute('x', x + (k === 1 ? -18 : 8));
    text.setAttribute('y', y + (k === 3 ? -6 : 16));
    text.textContent = 'P' + k;
    svg.append(circle, text);
  });
  return el('div', {id: 'guide'}, svg, el('div', {class: 'step', id: 'guide-step'}),
            el('div', {id: 'guide-text'}), el('div', {id: 'guide-adoption'}), el('ol', {id: 'guide-points', start: 0}));
}

function wizardStep(published) {
  for (const [step, name] of STEP_MARKS) {
    if (published[name] && published[name].visible === true) return step;
  }
  return null;
}

function showGuide(state) {
  const guide = document.getElementById('guide');
  if (!guide) return;
  const step = wizardStep(state.elements);
  const text = step === null ? 'The app has not shown its wizard yet.'
             : step >= 2 && step <= 5 ? STEP_TEXTS.point(step - 2) : STEP_TEXTS[step];
  guide.setAttribute('data-step', step === null ? '' : String(step));
  document.getElementById('guide-step').textContent = step === null ? 'Wizard: unknown step' : 'Wizard step ' + step + ' of 9';
  document.getElementById('guide-text').textContent = text;
  for (const mark of guide.querySelectorAll('.mark')) {
    mark.classList.toggle('current', step !== null && step >= 2 && step <= 5 && Number(mark.dataset.mark) === step - 2);
  }
  const adoption = state.wizard.adoption;
  const texts = adoption && ADOPTION_TEXTS[adoption.element];
  const box = document.getElementById('guide-adoption');
  if (texts && texts.step === step) {
    box.textContent = adoptionText(adoption, texts, state.elements) + ' (' + clock(adoption.at) + ')';
    box.className = 'adoption-' + adoption.result;
    box.setAttribute('data-result', adoption.result);
  } else {
    box.textContent = '';
    box.className = '';
    box.removeAttribute('data-result');
  }
  const points = document.getElementById('guide-points');
  const showPoints = step !== null && step >= 2 && step <= 6;
  points.hidden = !showPoints;
  if (showPoints) {
    const items = state.wizard.points.map((point, k) => pointText(state, k));
    if (points.textContent !== items.join('')) points.replaceChildren(...items.map((t) => el('li', {textContent: t})));
  }
  // The app shows a point it has no record of as 0, 0, 0; that is no position.
  const k = state.wizard.current;
  const recorded = k === undefined || k < 0 || state.wizard.points[k];
  for (const name of COORDINATE_READOUTS) {
    const widget = elements.get(name);
    if (!widget || recorded) continue;
    widget.input.value = 'not recorded yet';
    widget.input.classList.add('unknown');
  }
}

// --- showing the state -------------------------------------------------------

// Controls a detector ignores: not offered in that mode, with the reason.
const IGNORED_IN_MODE = {
  Blob: {
    angleCombo: 'not used: the blob detector finds no orientation; choose the Contour detector for an angle range',
    OffsetAngle: 'not used: the blob detector finds no orientation, so no angle offset applies',
  },
};

function showElements(published, refusals) {
  const anyVisibility = Object.values(published).some((entry) => 'visible' in entry);
  if (anyVisibility) document.body.classList.remove('awaiting-screen');
  const mode = published.DetectorType ? published.DetectorType.value : undefined;
  const ignored = IGNORED_IN_MODE[mode] || {};
  for (const [name, widget] of elements) {
    const entry = published[name] || {};
    widget.node.setAttribute('data-visible', entry.visible === false ? 'false' : 'true');
    // A state the app never publishes, told by what it shows.
    const from = widget.item.stateFrom && published[widget.item.stateFrom];
    const value = from ? ('visible' in from ? from.visible : undefined) : 'value' in entry ? entry.value : undefined;
    widget.show(value);
    if (!widget.reason) continue;
    const refusal = refusals[name];
    const reason = ignored[name] || (refusal ? 'The app: ' + refusal.reason : '');
    for (const control of widget.node.querySelectorAll('input, button')) control.disabled = !!ignored[name];
    widget.node.classList.toggle('ignored', !!ignored[name]);
    widget.reason.hidden = reason === '';
    widget.reason.textContent = reason;
    widget.reason.className = 'reason' + (refusal && !ignored[name] ? ' refused' : '');
  }
}

function showImage(image) {
  picture.announced = image.sequence;
  if (image.sequence === 0 || image.sequence === picture.shown || picture.loading) return;
  loadPicture();
}

// Fetches the newest picture and, once it is drawn, the next if one was announced meanwhile.
async function loadPicture() {
  const widget = elements.get('shownImage');
  if (!widget) return;
  picture.loading = true;
  try {
    const response = await fetch('/api/image', {cache: 'no-store'});
    if (response.ok) {
      const sequence = Number(response.headers.get('X-Image-Sequence'));
      const blob = await response.blob();
      if (sequence !== picture.shown) {
        const url = URL.createObjectURL(blob);
        const image = widget.input;
        await new Promise((resolve) => {
          image.onload = resolve;
          image.onerror = resolve;
          image.src = url;
        });
        if (picture.url) URL.revokeObjectURL(picture.url);
        picture.url = url;
        picture.shown = sequence;
        picture.drawn += 1;
        image.setAttribute('data-sequence', String(sequence));
        placePoseMark();
        notePictureRate();
      }
    }
  } catch (error) {
    // The simulator is gone; the last picture stays, greyed with the rest.
  }
  picture.loading = false;
  if (picture.announced > picture.shown && events) loadPicture();
}

function notePictureRate() {
  const now = performance.now();
  picture.times.push(now);
  while (picture.times.length > 0 && now - picture.times[0] > 3000) picture.times.shift();
  const rate = document.getElementById('picture-rate');
  if (rate && picture.times.length > 1) {
    const seconds = (picture.times[picture.times.length - 1] - picture.times[0]) / 1000;
    rate.textContent = seconds > 0 ? ((picture.times.length - 1) / seconds).toFixed(1) + ' pictures/s' : '';
  }
}

function showConnection(state) {
  const badge = document.getElementById('connection');
  const server = document.getElementById('server');
  const staleBox = document.getElementById('stale');
  server.textContent = 'simulator reachable';
  server.className = 'badge on';
  let stale = '';
  if (state.connected) {
    badge.textContent = 'app \u201c' + (state.app || '?') + '\u201d connected';
    badge.className = 'badge on';
  } else if (state.lastUpdate > 0) {
    badge.textContent = 'app gone';
    badge.className = 'badge off';
    stale = 'The app is gone: what is shown is from its last update at ' + clock(state.lastUpdate) + '.';
  } else {
    badge.textContent = 'no app connected';
    badge.className = 'badge off';
  }
  document.body.classList.toggle('stale', stale !== '');
  staleBox.hidden = stale === '';
  staleBox.textContent = stale;
}

function showSimulatorGone() {
  if (simulatorGoneAt === null) simulatorGoneAt = Date.now();
  const server = document.getElementById('server');
  server.textContent = 'simulator gone';
  server.className = 'badge off';
  const badge = document.getElementById('connection');
  badge.textContent = 'app state unknown';
  badge.className = 'badge unknown';
  const last = current && current.serverTime ? current.serverTime : simulatorGoneAt;
  const staleBox = document.getElementById('stale');
  staleBox.textContent = 'The simulator is not reachable since ' + clock(simulatorGoneAt) +
      ': what is shown is from its last update at ' + clock(last) + '.';
  staleBox.hidden = false;
  document.body.classList.add('stale');
}

function cell(text, className) {
  return el('td', {textContent: text, class: className || ''});
}

function showCalls(calls) {
  const text = JSON.stringify(calls);
  if (text === lastCallsText) return;
  lastCallsText = text;
  loadRecordSoon();
  const body = document.querySelector('#calls tbody');
  body.replaceChildren(...calls.map((call) => {
    const p = call.position;
    const row = el('tr', {'data-call-id': String(call.id), 'data-status': call.status,
                          title: call.reason || call.pose || call.found || ''},
      cell(clock(call.time)), cell(call.source),
      cell(call.status + (call.reason ? ': ' + call.reason : ''), 'status-' + call.status.replace(' ', '.')),
      cell(call.foundValue === null ? '' : formatNumber(call.foundValue)),
      cell(call.countValue === null ? '' : formatNumber(call.countValue)),
      cell(call.scoreValue === null ? '' : shortNumber(call.scoreValue)),
      cell(p ? p.x.toFixed(1) : ''), cell(p ? p.y.toFixed(1) : ''), cell(p ? p.z.toFixed(1) : ''),
      cell(p ? p.a.toFixed(1) : ''), cell(call.durationMs === null ? '' : call.durationMs.toFixed(0)));
    return row;
  }));
  document.getElementById('calls').classList.toggle('no-counts',
      !calls.some((call) => call.countValue !== null || call.scoreValue !== null));
  const last = calls.find((call) => call.status !== 'pending');
  const summary = document.getElementById('last-result');
  if (last) {
    const p = last.position;
    summary.textContent = 'Last call ' + last.id + ' at ' + clock(last.time) + ' (' + last.source + '): ' + last.status +
        (last.reason ? ' \u2013 ' + last.reason : '') +
        (last.foundValue !== null ? '; found ' + formatNumber(last.foundValue) : '') +
        (last.countValue !== null ? '; count ' + formatNumber(last.countValue) : '') +
        (last.scoreValue !== null ? '; score ' + formatNumber(last.scoreValue) : '') +
        (p ? '; X ' + p.x.toFixed(1) + ' Y ' + p.y.toFixed(1) + ' Z ' + p.z.toFixed(1) + ' mm, A ' + p.a.toFixed(1) + '\u00b0' : '') +
        (last.durationMs !== null ? '; ' + last.durationMs.toFixed(0) + ' ms' : '');
  }
  drawPlot(calls.filter((call) => call.position).slice(0, PLOT_CALLS).reverse());
  const find = calls.find((call) => call.status === 'done');
  poseMark.call = find && find.position ? find : null;
  if (poseMark.call) {
    fetch('/api/calibration', {cache: 'no-store'}).then((answer) => answer.json()).then((calibration) => {
      poseMark.calibration = calibration;
      placePoseMark();
    }).catch(() => {});
  }
  placePoseMark();
}

// Marks on the overview the point the last call's pose came from: the pose,
// less the offsets the app adds, mapped back through the calibration stored
// in the app's rcapp.xml (image P0 + a*(P1 - P0) + b*(P2 - P0) goes to robot
// R0 + a*(R1 - R0) + b*(R2 - R0)).
const poseMark = {call: null, calibration: null};

function poseInPicture() {
  const c = poseMark.calibration;
  const call = poseMark.call;
  if (!c || !call || c.error || c.turned || !current) return null;
  const offset = (name) => {
    const entry = current.elements[name];
    return entry && typeof entry.value === 'number' ? entry.value : 0;
  };
  const [r0, r1, r2] = c.robot;
  const [c0, c1, c2] = c.camera;
  const dx = call.position.x - offset('OffsetX') - r0[0];
  const dy = call.position.y - offset('OffsetY') - r0[1];
  const ax = r1[0] - r0[0], ay = r1[1] - r0[1], bx = r2[0] - r0[0], by = r2[1] - r0[1];
  const det = ax * by - bx * ay;
  if (Math.abs(det) < 1e-9) return null;
  const alpha = (dx * by - bx * dy) / det;
  const beta = (ax * dy - dx * ay) / det;
  return [c0[0] + alpha * (c1[0] - c0[0]) + beta * (c2[0] - c0[0]),
          c0[1] + alpha * (c1[1] - c0[1]) + beta * (c2[1] - c0[1])];
}

function placePoseMark() {
  const mark = document.getElementById('pose-mark');
  const widget = elements.get('shownImage');
  if (!mark || !widget) return;
  const image = widget.input;
  const shown = current && current.elements.picture ? current.elements.picture.value : null;
  const point = shown === 'overview' ? poseInPicture() : null;
  if (!point || !image.naturalWidth) {
    mark.hidden = true;
    return;
  }
  const box = image.parentElement;
  const scale = Math.min(box.clientWidth / image.naturalWidth, box.clientHeight / image.naturalHeight);
  mark.style.left = (point[0] * scale) + 'px';
  mark.style.top = (point[1] * scale) + 'px';
  mark.title = 'call ' + poseMark.call.id + ': ' + poseMark.call.TargetPosition;
  mark.setAttribute('data-call-id', String(poseMark.call.id));
  mark.hidden = false;
}

// X/Y of the recent finds and their angle A over the calls, side by side, or
// one above the other on a narrow screen; the newest is drawn larger. Scales
// follow the data, so drift and jitter show. The canvas is drawn at its shown
// size, so its text is never scaled down.
const PLOT_FONT_PX = 12;
let plotFinds = [];

function drawPlot(finds) {
  plotFinds = finds;
  const canvas = document.getElementById('plot');
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(200, canvas.clientWidth || 400);
  const narrow = width < 480;
  const height = narrow ? 240 : 140;
  canvas.style.height = height + 'px';
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  canvas.setAttribute('data-font-px', String(PLOT_FONT_PX));
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = PLOT_FONT_PX + 'px system-ui, sans-serif';
  g.fillStyle = '#556';
  if (finds.length === 0) {
    g.fillText('X/Y and A of the calls that found a part', 8, 18);
    g.fillText('appear here', 8, 18 + PLOT_FONT_PX + 4);
    return;
  }
  const pad = 8;
  const top = PLOT_FONT_PX + 8;
  // [left, top, width, height] of the X/Y plot and of the A plot.
  const areas = narrow ? [[0, 0, width, height / 2], [0, height / 2, width, height / 2]]
                       : [[0, 0, width / 2, height], [width / 2, 0, width / 2, height]];
  const span = (values) => {
    const lo = Math.min(...values);
    const hi = Math.max(...values);
    const extent = Math.max(hi - lo, 1);
    return [lo - extent * 0.1, hi + extent * 0.1];
  };
  const [x0, x1] = span(finds.map((f) => f.position.x));
  const [y0, y1] = span(finds.map((f) => f.position.y));
  const [a0, a1] = span(finds.map((f) => f.position.a));
  const titles = ['X ' + x0.toFixed(1) + '\u2013' + x1.toFixed(1) + ', Y ' + y0.toFixed(1) + '\u2013' + y1.toFixed(1) + ' mm',
                  'A ' + a0.toFixed(1) + '\u2013' + a1.toFixed(1) + '\u00b0 over the calls'];
  const boxes = areas.map(([left, up, w, h], k) => {
    g.strokeStyle = '#d5dae1';
    g.strokeRect(left + pad, up + top, w - 2 * pad, h - top - pad);
    g.fillStyle = '#556';
    g.fillText(titles[k], left + pad, up + top - 5, w - 2 * pad);
    return [left + pad, up + top, w - 2 * pad, h - top - pad];
  });
  const dot = (x, y, newest) => {
    g.fillStyle = newest ? '#2d6cdf' : '#8aa4c8';
    g.beginPath();
    g.arc(x, y, newest ? 4 : 2.5, 0, 2 * Math.PI);
    g.fill();
  };
  finds.forEach((find, i) => {
    const newest = i === finds.length - 1;
    const [xl, xt, xw, xh] = boxes[0];
    dot(xl + (find.position.x - x0) / (x1 - x0) * xw, xt + xh - (find.position.y - y0) / (y1 - y0) * xh, newest);
    const [al, at, aw, ah] = boxes[1];
    dot(al + (finds.length === 1 ? 0.5 : i / (finds.length - 1)) * aw, at + ah - (find.position.a - a0) / (a1 - a0) * ah,
        newest);
  });
}

window.addEventListener('resize', () => drawPlot(plotFinds));

function showVariables(variables) {
  const names = Object.keys(variables).sort();
  const text = JSON.stringify(variables);
  if (names.length === 0 || text === lastVariablesText) return;
  lastVariablesText = text;
  document.getElementById('variables').replaceChildren(...names.map((name) => el('li', {textContent: variables[name]})));
}

// Lines are only added at the end and dropped at the top, so a selection in the
// log stays while new lines come in.
function showLog(lines) {
  if (lines.length === 0) return;
  const log = document.getElementById('log');
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  for (const entry of lines) {
    if (entry.n <= lastLog) continue;
    lastLog = entry.n;
    const line = entry.line;
    const kind = /^(calling |call \d+:|function call )/.test(line) ? 'call'
               : /failed|no answer|error|warning|refused/.test(line) ? 'fault'
               : /^page: /.test(line) ? 'page' : '';
    const time = entry.at ? clock(entry.at) : '';
    log.append(el('div', {class: kind}, el('time', {textContent: time}), ' ' + line));
  }
  while (log.childElementCount > LOG_LINES) log.firstElementChild.remove();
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

function showState(state) {
  current = state;
  simulatorGoneAt = null;
  fillForms(state);
  showConnection(state);
  showElements(state.elements, state.refusals || {});
  showGuide(state);
  showImage(state.image);
  showStillPictures(state.images);
  showCalls(state.calls);
  showVariables(state.variables);
  showLog(state.log);
}

// The simulator pushes the state on every change; the browser reconnects by
// itself after the simulator was gone, asking for the log lines it has not seen.
function follow() {
  events = new EventSource('/api/events?log=' + lastLog);
  events.addEventListener('state', (event) => {
    try {
      showState(JSON.parse(event.data));
    } catch (error) {
      showMessage('the simulator sent a state the page cannot read');
    }
  });
  events.addEventListener('error', () => {
    showSimulatorGone();
    // Reconnects from the log line last seen, not from where this stream began.
    events.close();
    events = null;
    setTimeout(follow, 1000);
  });
}

// --- the record of calls ---------------------------------------------------------

// The list as last shown, the entry opened below it, and the pending re-read.
const record = {text: '', chosen: null, timer: null};

function recordFile(entry, suffix, thumbnail) {
  return '/api/record/' + encodeURIComponent(entry + suffix) + (thumbnail ? '?thumb=1' : '');
}

// Recorded times are UTC; shown in the browser's time, with the date when not today's.
function recordTime(iso) {
  const ms = Date.parse(iso);
  if (!isFinite(ms)) return '';
  const day = new Date(ms).toDateString() === new Date().toDateString() ? ''
            : new Date(ms).toLocaleDateString([], {month: '2-digit', day: '2-digit'}) + ' ';
  return day + clock(ms);
}

async function loadRecord() {
  const note = document.getElementById('record-note');
  let answer;
  try {
    const response = await fetch('/api/record', {cache: 'no-store'});
    answer = await response.json();
  } catch (error) {
    return;  // The simulator is gone; the list stays, greyed with the rest.
  }
  if (answer.error) {
    note.textContent = answer.error;
    showRecord([]);
    return;
  }
  note.textContent = answer.total === 0 ? 'no calls recorded yet in ' + answer.folder
      : (answer.entries.length < answer.total ? 'the newest ' + answer.entries.length + ' of ' : '') + answer.total +
        ' recorded call' + (answer.total === 1 ? '' : 's') + ' in ' + answer.folder;
  showRecord(answer.entries);
}

// A call that ended may be written a moment later, off the app's answer.
function loadRecordSoon() {
  clearTimeout(record.timer);
  record.timer = setTimeout(() => {
    loadRecord();
    record.timer = setTimeout(loadRecord, 2000);
  }, 500);
}

function showRecord(entries) {
  const text = JSON.stringify(entries);
  if (text === record.text) return;
  record.text = text;
  const body = document.querySelector('#record tbody');
  body.replaceChildren(...entries.map((entry) => {
    const p = entry.pose;
    const shown = entry.drawing ? '.result.jpg' : entry.picture ? '.png' : null;
    const thumbnail = shown ? el('img', {class: 'thumb', alt: '', loading: 'lazy', width: 48, height: 36,
                                         src: recordFile(entry.entry, shown, true)}) : null;
    const outcome = entry.error || (entry.outcome || '') + (entry.reason ? ': ' + entry.reason : '');
    const row = el('tr', {'data-entry': entry.entry, tabIndex: 0, title: entry.entry},
      el('td', {}, thumbnail), cell(recordTime(entry.time)), cell(outcome, 'status-' + (entry.outcome || 'failed')),
      cell(typeof entry.found === 'number' ? formatNumber(entry.found) : ''),
      cell(p ? p.x.toFixed(1) : ''), cell(p ? p.y.toFixed(1) : ''), cell(p ? p.z.toFixed(1) : ''),
      cell(p ? p.a.toFixed(1) : ''));
    row.classList.toggle('chosen', entry.entry === record.chosen);
    row.addEventListener('click', () => openRecordEntry(entry));
    row.addEventListener('keydown', (event) => { if (event.key === 'Enter') openRecordEntry(entry); });
    return row;
  }));
}

function openRecordEntry(entry) {
  record.chosen = entry.entry;
  for (const row of document.querySelectorAll('#record tbody tr')) {
    row.classList.toggle('chosen', row.dataset.entry === entry.entry);
  }
  const view = document.getElementById('record-view');
  view.hidden = false;
  view.setAttribute('data-entry', entry.entry);
  const p = entry.pose;
  document.getElementById('record-view-title').textContent =
      'Call ' + (entry.call ?? '?') + ' at ' + recordTime(entry.time) + ': ' + (entry.error || entry.outcome) +
      (entry.reason ? ' \u2013 ' + entry.reason : '') +
      (typeof entry.found === 'number' ? '; found ' + formatNumber(entry.found) : '') +
      (typeof entry.count === 'number' && entry.count >= 0 ? ', ' + entry.count + ' in the picture' : '') +
      (p ? '; X ' + p.x.toFixed(1) + ' Y ' + p.y.toFixed(1) + ' Z ' + p.z.toFixed(1) + ' mm, A ' + p.a.toFixed(1) +
           '\u00b0' : '');
  const picture = document.getElementById('record-picture');
  const drawing = document.getElementById('record-drawing');
  picture.parentElement.hidden = !entry.picture;
  drawing.parentElement.hidden = !entry.drawing;
  for (const [image, shown, suffix] of [[picture, entry.picture, '.png'], [drawing, entry.drawing, '.result.jpg']]) {
    if (shown) image.src = recordFile(entry.entry, suffix);
    else image.removeAttribute('src');
  }
  const use = document.getElementById('record-use');
  use.disabled = !entry.picture;
  tellRecordUse(entry.picture ? '' : 'this call kept no picture', entry.picture ? '' : 'refused');
}

function tellRecordUse(text, outcome) {
  const note = document.getElementById('record-use-note');
  note.textContent = text;
  note.className = 'note' + (outcome ? ' upload-' + outcome : '');
  note.setAttribute('data-outcome', outcome);
}

function setUpRecord() {
  document.getElementById('record-refresh').addEventListener('click', loadRecord);
  document.getElementById('record-use').addEventListener('click', async () => {
    const entry = record.chosen;
    if (!entry) return;
    tellRecordUse('sending ' + entry + '\u2026', 'pending');
    const answer = await post('/api/record/use', {entry: entry}, undefined,
                              (reason) => tellRecordUse(entry + ' not used: ' + reason, 'refused'));
    if (answer) tellRecordUse(entry + ': ' + answer.message, 'taken');
  });
  loadRecord();
}

// --- the robot panel -----------------------------------------------------------

// The three a call always has, then the optional ones, which the simulator leaves out when empty.
const CALL_PARAMETERS = ['cam_name', 'TargetPosition', 'ModelClass', 'Index', 'Order', 'CountVariable', 'ScoreVariable',
                         'SamePicture'];

const PICTURE_TYPES = {bmp: 'image/bmp', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg'};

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
    const call = {};
    for (const name of CALL_PARAMETERS) call[name] = form.elements[name].value;
    post('/api/call', call);
  });
  // The upload's outcome stands beside the field until the next upload.
  const note = document.getElementById('picture-note');
  const tell = (text, outcome) => {
    note.textContent = text;
    note.className = 'note upload-' + outcome;
    note.setAttribute('data-outcome', outcome);
  };
  document.getElementById('picture-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const file = event.target.elements.file.files[0];
    if (!file) {
      tell('Choose a BMP, PNG or JPEG file first.', 'refused');
      return;
    }
    tell('sending ' + file.name + '\u2026', 'pending');
    const extension = (file.name.split('.').pop() || '').toLowerCase();
    const type = PICTURE_TYPES[extension] || file.type || 'application/octet-stream';
    const answer = await post('/api/picture', file, type, (reason) => tell(file.name + ' not used: ' + reason, 'refused'));
    if (answer) tell(file.name + ': ' + answer.message, 'taken');
  });
}

async function start() {
  setUpRobotPanel();
  setUpRecord();
  try {
    const response = await fetch('screen.json', {cache: 'no-store'});
    buildScreen(await response.json());
  } catch (error) {
    showMessage('the screen description could not be loaded');
  }
  follow();
}

start();
