// The main page's elements and two small helpers every part of the controller uses.

// Loaded without a static import: the viewer keeps working when one of them is missing or broken.
export const optionalModule = (address) => import(address).catch((error) => {
  console.warn(`${address}: ${error.message}`);
  return null;
});

export const $ = (id) => document.getElementById(id);
export const root = document.documentElement;
export const el = {
  clock: $('clock'),
  weekday: $('weekday'),
  status: $('status'),
  next: $('next'),
  live: $('live'),
  scrub: $('scrub'),
  tabs: document.querySelector('.picker-tabs') || $('schedule-btn'),
  menu: $('schedule-menu'),
  sheet: $('sheet'),
  miniCal: $('mini-cal'),
  map: $('map'),
  lineSwap: $('line-swap'),
  lineName: $('line-name'),
};

export function guard(what, action, fallback) {
  try {
    return action();
  } catch (error) {
    console.warn(`${what}: ${error.message}`);
    return fallback;
  }
}
