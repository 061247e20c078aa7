// Deployment values. The build fills these from the same settings the program is built with.

// The public web site: download links and the version fallback point here.
export const PUBLIC_ORIGIN = 'https://lm2.nivo.example';

// The app's page on the store's web site, for shells too old to open the store themselves.
export const STORE_PAGE_URL = 'https://lm2.nivo.example/download/';

// Where the Android package is fetched when the mobile shell cannot open the download itself.
export const ANDROID_DOWNLOAD_URL = 'https://lm2.nivo.example/download/nivo-lm2.apk';

// The credits line of the about dialog.
export const CREDITS = 'Водителям трамваев ЛМ-2, ЛМ и 13 маршрута';
