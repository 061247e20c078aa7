// Shift tabs: which driver has which shift of an exit.
import { hm } from './time.js';

// The night exit rests in the depot between its evening and morning parts.
export const NIGHT_ROUTE_ID = 'weekdays-r13-904n';
export const NIGHT_REST_FROM = hm('00:04');
export const NIGHT_REST_UNTIL = hm('04:42');
export const NIGHT_DONE_AT = hm('07:54');
export const NIGHT_SHOW_FROM = hm('16:11');

// Administrators fill today and the next three days.
export const TAB_DAY_COUNT = 4;
