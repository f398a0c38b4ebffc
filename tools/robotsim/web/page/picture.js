// The picture you can inspect: zoom (wheel, pinch, buttons) and pan (drag),
// a readout of the pixel under the pointer in picture coordinates with its
// colour as RGB and as OpenCV's 8-bit HSV (H 0-179, S and V 0-255, the ranges
// the app's colour limits use), and a PNG of the shown picture. A click still
// reaches the app as fractions of the unzoomed element, whatever the zoom.
'use strict';

const PictureView = (() => {
  const MAX_ZOOM = 16;
  const WHEEL_STEP = 1.25;
  // A press that moves further than this is a drag, not a click.
  const DRAG_PX = 4;

  // OpenCV's 8-bit HSV of an RGB pixel: H is half the hue in degrees.
  function hsv(r, g, b) {
    const v = Math.max(r, g, b);
    const diff = v - Math.min(r, g, b);
    const s = v === 0 ? 0 : Math.round(255 * diff / v);
    let h = 0;
    if (diff !== 0) {
      if (v === r) h = 60 * (g - b) / diff;
      else if (v === g) h = 120 + 60 * (b - r) / diff;
      else h = 240 + 60 * (r - g) / diff;
      if (h < 0) h += 360;
    }
    return [Math.round(h / 2) % 180, s, v];
  }

  // Builds the box around `image` and returns it with its tools. `onClick(x, y)`
  // gets the fractions of the unzoomed element; `name()` names the shown picture.
  function create(image, onClick, name) {
    const view = {zoom: 1, x: 0, y: 0};
    const layer = el('div', {class: 'zoom-layer'}, image);
    const box = el('div', {class: 'imagebox'}, layer);
    const readout = el('span', {class: 'pixel-readout note', id: 'pixel-readout', textContent: 'point at the picture for a pixel\u2019s position and colour'});
    const zoomText = el('span', {class: 'note', id: 'zoom-level', textContent: '100 %'});
    const button = (text, title, action) => {
      const b = el('button', {type: 'button', textContent: text, title: title});
      b.addEventListener('click', action);
      return b;
    };
    const tools = el('div', {class: 'picture-tools'},
      button('\u2212', 'zoom out', () => zoomAt(1 / WHEEL_STEP, box.clientWidth / 2, box.clientHeight / 2)),
      button('+', 'zoom in', () => zoomAt(WHEEL_STEP, box.clientWidth / 2, box.clientHeight / 2)),
      Object.assign(button('Fit', 'show the whole picture again', () => reset()), {id: 'zoom-reset'}),
      zoomText,
      Object.assign(button('Save PNG', 'save the shown picture as a PNG file', () => savePng()), {id: 'save-png'}),
      readout);
    window.pictureView = view;

    function apply() {
      // The picture always covers the element: no panning past its edges.
      const w = box.clientWidth;
      const h = box.clientHeight;
      view.x = Math.min(0, Math.max(w - w * view.zoom, view.x));
      view.y = Math.min(0, Math.max(h - h * view.zoom, view.y));
      layer.style.transform = 'translate(' + view.x + 'px, ' + view.y + 'px) scale(' + view.zoom + ')';
      zoomText.textContent = Math.round(view.zoom * 100) + ' %';
      box.classList.toggle('zoomed', view.zoom > 1);
    }

    // Zooms by `factor`, keeping the point (px, py) of the element where it is.
    function zoomAt(factor, px, py) {
      const zoom = Math.min(MAX_ZOOM, Math.max(1, view.zoom * factor));
      view.x = px - (px - view.x) * zoom / view.zoom;
      view.y = py - (py - view.y) * zoom / view.zoom;
      view.zoom = zoom;
      apply();
    }

    function reset() {
      view.zoom = 1;
      view.x = 0;
      view.y = 0;
      apply();
    }

    // A point of the window as a point of the unzoomed element.
    function unzoomed(clientX, clientY) {
      const rect = box.getBoundingClientRect();
      return [(clientX - rect.left - view.x) / view.zoom, (clientY - rect.top - view.y) / view.zoom, rect];
    }

    // The picture is drawn fitted against the element's top-left corner.
    function pictureScale() {
      return Math.min(box.clientWidth / image.naturalWidth, box.clientHeight / image.naturalHeight);
    }

    // Each picture comes as a new object URL, read into a canvas once.
    const pixels = {source: null, context: null};
    function pixelAt(px, py) {
      if (pixels.source !== image.src) {
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        pixels.context = canvas.getContext('2d', {willReadFrequently: true});
        pixels.context.drawImage(image, 0, 0);
        pixels.source = image.src;
      }
      return pixels.context.getImageData(px, py, 1, 1).data;
    }

    function showPixel(clientX, clientY) {
      if (!image.naturalWidth) return;
      const [u, v] = unzoomed(clientX, clientY);
      const scale = pictureScale();
      const px = Math.floor(u / scale);
      const py = Math.floor(v / scale);
      if (px < 0 || py < 0 || px >= image.naturalWidth || py >= image.naturalHeight) {
        readout.textContent = 'outside the picture';
        readout.removeAttribute('data-pixel');
        return;
      }
      const [r, g, b] = pixelAt(px, py);
      const [h, s, val] = hsv(r, g, b);
      readout.textContent = 'x ' + px + ', y ' + py + ' \u00b7 RGB ' + r + ', ' + g + ', ' + b +
                            ' \u00b7 HSV ' + h + ', ' + s + ', ' + val;
      readout.setAttribute('data-pixel', JSON.stringify({x: px, y: py, rgb: [r, g, b], hsv: [h, s, val]}));
    }

    function savePng() {
      if (!image.getAttribute('src')) {
        showMessage('there is no picture to save yet');
        return;
      }
      // A new picture arrives many times a second; while it is decoded the
      // element has no pixels, so the save waits for it.
      if (!image.complete || !image.naturalWidth) {
        image.addEventListener('load', savePng, {once: true});
        return;
      }
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      canvas.getContext('2d').drawImage(image, 0, 0);
      const file = 'ocelix-' + (name() || 'picture') + '-' + (image.getAttribute('data-sequence') || '0') + '.png';
      canvas.toBlob((blob) => {
        const link = el('a', {href: URL.createObjectURL(blob), download: file});
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      }, 'image/png');
    }

    // Pointers on the element: one drags, two pinch; a press that stays put is a click.
    const pointers = new Map();
    let press = null;
    box.addEventListener('pointerdown', (event) => {
      pointers.set(event.pointerId, [event.clientX, event.clientY]);
      press = pointers.size === 1 ? {x: event.clientX, y: event.clientY, moved: false} : null;
      if (box.setPointerCapture) box.setPointerCapture(event.pointerId);
    });
    // Where the pointer rests over the picture: each new picture refreshes the
    // readout there, and one that arrives while decoding is read once it is drawn.
    let hover = null;
    image.addEventListener('load', () => { if (hover) showPixel(hover[0], hover[1]); });
    box.addEventListener('pointerleave', () => { hover = null; });
    box.addEventListener('pointermove', (event) => {
      hover = [event.clientX, event.clientY];
      showPixel(event.clientX, event.clientY);
      const last = pointers.get(event.pointerId);
      if (!last) return;
      if (pointers.size === 2) {
        const [other] = [...pointers.entries()].filter(([id]) => id !== event.pointerId).map(([, p]) => p);
        const before = Math.hypot(last[0] - other[0], last[1] - other[1]);
        const after = Math.hypot(event.clientX - other[0], event.clientY - other[1]);
        const rect = box.getBoundingClientRect();
        if (before > 0) zoomAt(after / before, (event.clientX + other[0]) / 2 - rect.left, (event.clientY + other[1]) / 2 - rect.top);
      } else if (press) {
        press.moved = press.moved || Math.hypot(event.clientX - press.x, event.clientY - press.y) > DRAG_PX;
        if (press.moved && view.zoom > 1) {
          view.x += event.clientX - last[0];
          view.y += event.clientY - last[1];
          apply();
        }
      }
      pointers.set(event.pointerId, [event.clientX, event.clientY]);
    });
    const release = (event) => {
      pointers.delete(event.pointerId);
      const done = press;
      press = null;
      if (event.type === 'pointerup' && done && !done.moved && pointers.size === 0) {
        const [u, v, rect] = unzoomed(event.clientX, event.clientY);
        onClick(Math.min(1, Math.max(0, u / rect.width)), Math.min(1, Math.max(0, v / rect.height)));
      }
    };
    box.addEventListener('pointerup', release);
    box.addEventListener('pointercancel', release);
    box.addEventListener('wheel', (event) => {
      event.preventDefault();
      const rect = box.getBoundingClientRect();
      zoomAt(event.deltaY < 0 ? WHEEL_STEP : 1 / WHEEL_STEP, event.clientX - rect.left, event.clientY - rect.top);
    }, {passive: false});
    window.addEventListener('resize', apply);

    return {box: box, tools: tools, layer: layer, reset: reset};
  }

  return {create: create, hsv: hsv};
})();
