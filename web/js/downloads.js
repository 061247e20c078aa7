// What the download dialog offers: the packages the site's list names, and nothing it lacks.

export const DOWNLOAD_LIST_PATH = '/download/files.json';

export const DOWNLOADS_LOADING = 'Проверяю, что можно скачать…';
export const DOWNLOADS_NONE = 'Файлов для скачивания пока нет.';
export const DOWNLOADS_FAILED = 'Не удалось узнать, что можно скачать. Проверьте связь и откройте окно ещё раз.';

const DEB_TEXTS = {
  'nivo-lm2': 'скачать для Linux',
  'nivo-lm2-service': 'скачать сервис для Linux',
};
const COMMON_ARCHITECTURES = new Set(['amd64', 'all']);

// Where the list is asked for, in order: the page's own site, then the public site, whose
// addresses the links then carry (the program's own server has no packages).
export function downloadListSources(pageOrigin, publicOrigin) {
  const own = { url: DOWNLOAD_LIST_PATH, base: '' };
  if (!publicOrigin || publicOrigin === pageOrigin) return [own];
  return [own, { url: `${publicOrigin}${DOWNLOAD_LIST_PATH}`, base: publicOrigin }];
}

function debText(file) {
  const text = DEB_TEXTS[file.package];
  if (!text) return '';
  const architecture = String(file.architecture ?? '');
  return COMMON_ARCHITECTURES.has(architecture) ? `${text} (.deb)` : `${text} (.deb, ${architecture})`;
}

// A package name as the service lists it: a plain file name, never a path.
function isPlainName(name) {
  return typeof name === 'string' && /^[A-Za-z0-9][A-Za-z0-9._+~-]*$/.test(name) && !name.includes('..');
}

// The links for a list document read from `base` ('' for the page's own site): the Windows
// archive, the Android package and the known .deb packages, in that order.
export function downloadLinks(list, base = '') {
  const files = list && Array.isArray(list.files) ? list.files : [];
  const links = [];
  for (const kind of ['windows', 'apk', 'deb']) {
    for (const file of files) {
      if (!file || file.kind !== kind || !isPlainName(file.name)) continue;
      const href = `${base}/download/${file.name}`;
      if (kind === 'deb') {
        const text = debText(file);
        if (text) links.push({ kind, href, text });
      } else if (!links.some((link) => link.kind === kind)) {
        links.push({ kind, href });
      }
    }
  }
  return links;
}
