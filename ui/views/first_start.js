// The first start: until the owner has filled in the shop's own details,
// receipts print placeholder texts ("Our Shop / Business", "P000000000X").
// Before the first sale the counter shows this short guide for the details
// every receipt carries: name, KRA PIN, till or paybill, phone, logo.
import { call } from '../api.js';
import { busy } from '../components.js';
import { alertBox, button, field, h, icon, input } from '../dom.js';
import { LOGO_HINT, LOGO_TYPES, logoDataUri } from '../logo.js';

// The texts a new ledger starts with, by setting.
const PLACEHOLDERS = {
  shopName: 'Our Shop / Business',
  kraPin: 'P000000000X',
  tillPaybill: 'M-Pesa Till / Paybill',
  phoneEmail: 'Shop Tel | Email',
};

// "Not now" hides the guide until the page is opened again.
const LATER_KEY = 'tendaro.firstStartLater';

export function needsSetup(state) {
  const s = (state && state.settings) || {};
  const sales = Number(state && state.kpis && state.kpis.saleCount) || 0;
  return sales === 0 && Object.entries(PLACEHOLDERS).some(([name, text]) => String(s[name] || '').trim() === text || !String(s[name] || '').trim());
}

function later() {
  try {
    return sessionStorage.getItem(LATER_KEY) === '1';
  } catch {
    return false;
  }
}

export function firstStartGuide(ctx) {
  const f = {
    shopName: input({ name: 'guide-shop-name', maxlength: '120', autocomplete: 'organization' }),
    kraPin: input({ name: 'guide-kra-pin', class: 'mono', autocapitalize: 'characters', placeholder: 'e.g. P051234567Q' }),
    tillPaybill: input({ name: 'guide-till', placeholder: 'e.g. Till 123456 or Paybill 400200 Acc 55' }),
    phoneEmail: input({ name: 'guide-phone', inputmode: 'tel', placeholder: 'e.g. 0712 345 678 | shop@example.co.ke' }),
  };
  const logoFile = h('input', { type: 'file', accept: LOGO_TYPES, name: 'guide-logo' });
  const logoPreview = h('img', { class: 'guide-logo', alt: 'Chosen logo', hidden: true });
  let logo = '';
  const alert = alertBox();
  logoFile.addEventListener('change', async () => {
    alert.hide();
    const file = logoFile.files && logoFile.files[0];
    if (!file) return;
    try {
      logo = await logoDataUri(file);
      logoPreview.src = logo;
      logoPreview.hidden = false;
    } catch (e) {
      alert.show('error', String(e.message || e));
    }
  });

  const save = button('Save and start selling', { class: 'btn btn--primary', name: 'guide-save' }, 'check');
  const skip = button('Not now', { class: 'btn btn--ghost', name: 'guide-later' });
  const el = h(
    'section',
    { class: 'card first-start', id: 'first-start', 'aria-labelledby': 'first-start-title', hidden: true },
    h('h2', { class: 'card-title', id: 'first-start-title' }, icon('building'), h('span', { text: 'Set up your shop before the first sale' })),
    h('p', { class: 'card-note', text: 'Every receipt prints these details. Until they are filled in, receipts show placeholder texts. Everything else can wait for Settings.' }),
    h(
      'form',
      { class: 'form', autocomplete: 'off', onsubmit: (e) => e.preventDefault() },
      h('div', { class: 'row' }, field('Shop or business name', f.shopName, null, 'grow'), field('KRA PIN', f.kraPin, null, 'grow')),
      h('div', { class: 'row' }, field('M-Pesa till / paybill', f.tillPaybill, null, 'grow'), field('Phone / e-mail', f.phoneEmail, null, 'grow')),
      h('div', { class: 'row row--end' }, field('Logo (optional)', logoFile, LOGO_HINT, 'grow'), logoPreview),
      alert,
      h('div', { class: 'form-actions' }, save, skip),
    ),
  );
  let filled = false;

  save.addEventListener('click', () =>
    busy(save, async () => {
      alert.hide();
      const body = {};
      for (const [name, control] of Object.entries(f)) body[name] = control.value.trim();
      if (logo) body.logoDataURI = logo;
      const reply = await call('/api/settings', body);
      if (!reply.ok) {
        alert.show('error', reply.error || 'The details were not saved.', 'Not saved');
        f.shopName.focus();
        return;
      }
      ctx.toast('Shop details saved: receipts now carry them.');
      el.hidden = true;
      await ctx.refresh();
    }),
  );
  skip.addEventListener('click', () => {
    try {
      sessionStorage.setItem(LATER_KEY, '1');
    } catch {
      // Without storage the guide simply hides until the next state.
    }
    el.hidden = true;
  });
  // Enter in a field saves.
  el.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.ctrlKey && !e.metaKey && e.target.tagName === 'INPUT' && e.target.type !== 'file') {
      e.preventDefault();
      save.click();
    }
  });

  el.update = (state) => {
    // The shop's details are the owner's to fill in.
    const show = needsSetup(state) && !later() && ctx.can('canManageSettings');
    if (show && el.hidden && !filled) {
      // The fields start from what is stored, placeholders left empty.
      const s = state.settings || {};
      for (const [name, control] of Object.entries(f)) {
        const value = String(s[name] || '').trim();
        control.value = value === PLACEHOLDERS[name] ? '' : value;
      }
      filled = true;
    }
    if (!show) filled = false;
    el.hidden = !show;
  };
  return el;
}
