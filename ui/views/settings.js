// Settings: the shop's identity as printed on every receipt and report,
// the kind of business (whose preset is previewed before it is saved), the
// logo and the brand colour.
import { call } from '../api.js';
import { busy, card, sectionHead } from '../components.js';
import { alertBox, button, changed, field, h, icon, input, readFileDataUri, select } from '../dom.js';
import { c2bPanel } from './c2b_panel.js';

const view = { id: 'settings', label: 'Settings', icon: 'cog', mount, update, shown };
export default view;

const FIELDS = [
  'shopName',
  'businessType',
  'tagline',
  'addressLine',
  'phoneEmail',
  'kraPin',
  'tillPaybill',
  'receiptFooter',
  'logoDataURI',
  'brandColor',
  'itemSingular',
  'itemPlural',
  'sign1Title',
  'sign2Title',
  'sign3Title',
];
const PRESET_FIELDS = ['itemSingular', 'itemPlural', 'sign1Title', 'sign2Title', 'sign3Title'];
const TYPES = [
  ['general', 'General shop'],
  ['hardware', 'Hardware'],
  ['chemist', 'Chemist / pharmacy'],
  ['wines', 'Wines & spirits'],
  ['agrovet', 'Agrovet'],
  ['electronics', 'Electronics'],
];
// Logos are scaled down to this many pixels on their longer side.
const LOGO_MAX_PX = 320;

let ui = null;

function mount(root, ctx) {
  const f = {
    shopName: input({ name: 'shopName', maxlength: '120' }),
    businessType: select(TYPES, { name: 'businessType' }),
    tagline: input({ name: 'tagline' }),
    addressLine: input({ name: 'addressLine' }),
    phoneEmail: input({ name: 'phoneEmail' }),
    kraPin: input({ name: 'kraPin', autocapitalize: 'characters', class: 'mono' }),
    tillPaybill: input({ name: 'tillPaybill' }),
    receiptFooter: h('textarea', { name: 'receiptFooter', rows: '2' }),
    logoDataURI: h('input', { type: 'hidden', name: 'logoDataURI' }),
    brandColor: input({ name: 'brandColor', class: 'mono', placeholder: '#0f766e' }),
    itemSingular: input({ name: 'itemSingular' }),
    itemPlural: input({ name: 'itemPlural' }),
    sign1Title: input({ name: 'sign1Title' }),
    sign2Title: input({ name: 'sign2Title' }),
    sign3Title: input({ name: 'sign3Title' }),
  };
  ui = { ctx, f, dirty: false };
  const colour = h('input', { type: 'color', name: 'brandColorPicker', 'aria-label': 'Pick the brand colour' });
  ui.colour = colour;
  colour.addEventListener('input', () => {
    f.brandColor.value = colour.value;
    markDirty();
  });
  f.brandColor.addEventListener('input', () => {
    if (/^#[0-9a-f]{6}$/i.test(f.brandColor.value.trim())) colour.value = f.brandColor.value.trim();
  });

  // Logo.
  ui.logoPreview = h('img', { class: 'logo-preview', alt: 'Business logo', hidden: true });
  ui.logoNone = h('span', { class: 'muted', text: 'No logo: documents show the built-in crest.' });
  const logoFile = h('input', { type: 'file', accept: 'image/png,image/jpeg,image/gif,image/webp,image/svg+xml', name: 'logo-file' });
  const logoAlert = alertBox();
  logoFile.addEventListener('change', async () => {
    logoAlert.hide();
    const file = logoFile.files && logoFile.files[0];
    if (!file) return;
    try {
      f.logoDataURI.value = await logoDataUri(file);
      showLogo();
      markDirty();
    } catch (e) {
      logoAlert.show('error', String(e.message || e));
    }
    logoFile.value = '';
  });
  const removeLogo = button('Remove logo', { class: 'btn btn--ghost btn--small', name: 'remove-logo' }, 'trash');
  ui.removeLogo = removeLogo;
  removeLogo.addEventListener('click', () => {
    f.logoDataURI.value = '';
    showLogo();
    markDirty();
  });

  // Preset preview.
  ui.presetNote = h('div', { class: 'alert alert--info', hidden: true });
  f.businessType.addEventListener('change', () => previewPreset());

  const alert = alertBox();
  ui.alert = alert;
  const saveBtn = button('Save settings', { class: 'btn btn--primary btn--big', name: 'save-settings' }, 'check');
  const resetBtn = button('Undo changes', { class: 'btn btn--ghost', name: 'reset-settings' }, 'undo');
  saveBtn.addEventListener('click', () => busy(saveBtn, () => save()));
  resetBtn.addEventListener('click', () => {
    ui.dirty = false;
    fill(ctx.state.settings);
    alert.hide();
  });

  const form = h(
    'form',
    { class: 'form settings-form', onsubmit: (e) => e.preventDefault() },
    card(
      'Shop identity',
      'building',
      h('p', { class: 'card-note', text: 'Printed at the top of every receipt and report.' }),
      field('Shop or business name', f.shopName),
      field('Tagline', f.tagline),
      h('div', { class: 'row' }, field('Address', f.addressLine, null, 'grow'), field('Phone / e-mail', f.phoneEmail, null, 'grow')),
      h('div', { class: 'row' }, field('KRA PIN', f.kraPin, null, 'grow'), field('M-Pesa till / paybill', f.tillPaybill, null, 'grow')),
      field('Receipt footer', f.receiptFooter),
    ),
    card(
      'Logo and colour',
      'paint-brush',
      h('div', { class: 'logo-row' }, h('div', { class: 'logo-box' }, ui.logoPreview, ui.logoNone), h('div', { class: 'logo-actions' }, field('Upload a logo', logoFile, 'PNG, JPEG or SVG; large pictures are scaled down.'), removeLogo)),
      logoAlert,
      f.logoDataURI,
      h('div', { class: 'row row--end' }, field('Brand colour', f.brandColor, 'Accent of receipts, reports and this screen.', 'grow'), h('div', { class: 'field' }, h('span', { class: 'label', text: 'Pick' }), colour)),
    ),
    card(
      'Kind of business',
      'tags',
      h('p', { class: 'card-note', text: 'Choosing a kind fills in the labels and the three signature titles below. Nothing is stored until you save.' }),
      field('Business type', f.businessType),
      ui.presetNote,
      h('div', { class: 'row' }, field('One item is called', f.itemSingular, null, 'grow'), field('Stock as a whole', f.itemPlural, null, 'grow')),
      h('div', { class: 'row row--3' }, field('Approved by (1st signature)', f.sign1Title), field('Checked by (2nd signature)', f.sign2Title), field('Prepared by (3rd signature)', f.sign3Title)),
    ),
  );
  form.addEventListener('input', () => markDirty());
  ui.c2b = c2bPanel();
  ui.saveBar = h('div', { class: 'save-bar' }, alert, h('div', { class: 'form-actions' }, saveBtn, resetBtn, h('span', { class: 'dirty-note', text: 'Unsaved changes' })));
  root.append(sectionHead('Settings', 'How the shop appears on receipts and reports.'), h('div', { class: 'settings-grid' }, form, h('div', { class: 'settings-side' }, ui.c2b)), ui.saveBar);
}

function markDirty() {
  ui.dirty = true;
  ui.saveBar.classList.add('is-dirty');
}

function fill(settings) {
  for (const name of FIELDS) {
    const el = ui.f[name];
    const value = settings[name] ?? '';
    if (name === 'businessType') {
      if (![...el.options].some((o) => o.value === value)) el.append(h('option', { value, text: value || 'general' }));
    }
    el.value = value;
  }
  if (/^#[0-9a-f]{6}$/i.test((settings.brandColor || '').trim())) ui.colour.value = settings.brandColor.trim();
  ui.presetNote.hidden = true;
  for (const name of PRESET_FIELDS) ui.f[name].classList.remove('is-preview');
  ui.saveBar.classList.remove('is-dirty');
  showLogo();
}

function showLogo() {
  const uri = ui.f.logoDataURI.value;
  ui.logoPreview.hidden = !uri.trim();
  ui.logoNone.hidden = !!uri.trim();
  ui.removeLogo.hidden = !uri.trim();
  if (uri.trim()) ui.logoPreview.src = uri;
  else ui.logoPreview.removeAttribute('src');
}

async function previewPreset() {
  const type = ui.f.businessType.value;
  const reply = await call('/api/preset', { businessType: type });
  if (!reply.ok || !reply.settings) {
    ui.alert.show('error', reply.error || 'The preset could not be loaded.');
    return;
  }
  for (const name of PRESET_FIELDS) {
    ui.f[name].value = reply.settings[name] ?? '';
    ui.f[name].classList.add('is-preview');
  }
  ui.presetNote.hidden = false;
  ui.presetNote.textContent = `Preview of the "${reply.settings.businessType}" preset. Press Save settings to keep it.`;
  markDirty();
}

async function save() {
  ui.alert.hide();
  const body = {};
  for (const name of FIELDS) body[name] = ui.f[name].value;
  const reply = await call('/api/settings', body);
  if (!reply.ok) {
    ui.alert.show('error', reply.error || 'The settings were not saved.', 'Not saved');
    ui.f.shopName.focus();
    return;
  }
  ui.dirty = false;
  ui.ctx.toast('Settings saved');
  const state = await ui.ctx.refresh();
  if (state) fill(state.settings);
  ui.alert.show('ok', 'Every new receipt and report uses them.', 'Settings saved');
}

// The picture types the shop keeps as they are; any other picture (an SVG,
// a bitmap) is redrawn as a PNG.
const KEPT_LOGO_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

// Reads an image as a data URI, scaled down so every receipt stays light.
async function logoDataUri(file) {
  if (!/^image\//.test(file.type)) throw new Error('Please choose a picture file (PNG, JPEG or SVG).');
  const uri = await readFileDataUri(file);
  const img = await new Promise((resolve, reject) => {
    const el = new Image();
    el.onload = () => resolve(el);
    el.onerror = () => reject(new Error('This picture could not be read.'));
    el.src = uri;
  });
  // An SVG without a size of its own is drawn at the largest logo size.
  const width = img.naturalWidth || LOGO_MAX_PX;
  const height = img.naturalHeight || LOGO_MAX_PX;
  const scale = Math.min(1, LOGO_MAX_PX / Math.max(width, height));
  if (scale === 1 && uri.length < 150000 && KEPT_LOGO_TYPES.includes(file.type)) return uri;
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL('image/png');
}

function shown() {
  ui.c2b.load();
}

function update(state) {
  if (!ui.dirty && changed(ui, 'key', state.settings)) fill(state.settings);
}

