import test from 'node:test';
import assert from 'node:assert/strict';
import { downloadLinks, downloadListSources, DOWNLOAD_LIST_PATH } from '../../web/js/downloads.js';

const deb = (name, pkg, architecture = 'amd64') => ({ kind: 'deb', name, package: pkg, version: '1.4.0', architecture, size: 1 });

test('the dialog offers what the list names, in a fixed order, and nothing else', () => {
  const list = {
    files: [
      deb('nivo-lm2-service_1.4.0_amd64.deb', 'nivo-lm2-service'),
      deb('nivo-lm2_1.4.0_amd64.deb', 'nivo-lm2'),
      { kind: 'apk', name: 'nivo-lm2.apk', size: 1 },
      deb('nivo-lm2_1.4.0_arm64.deb', 'nivo-lm2', 'arm64'),
      { kind: 'windows', name: 'nivo-lm2-windows.zip', size: 1 },
      deb('other_1.0_amd64.deb', 'other'),
    ],
  };
  assert.deepEqual(downloadLinks(list), [
    { kind: 'windows', href: '/download/nivo-lm2-windows.zip' },
    { kind: 'apk', href: '/download/nivo-lm2.apk' },
    { kind: 'deb', href: '/download/nivo-lm2-service_1.4.0_amd64.deb', text: 'скачать сервис для Linux (.deb)' },
    { kind: 'deb', href: '/download/nivo-lm2_1.4.0_amd64.deb', text: 'скачать для Linux (.deb)' },
    { kind: 'deb', href: '/download/nivo-lm2_1.4.0_arm64.deb', text: 'скачать для Linux (.deb, arm64)' },
  ]);
  assert.deepEqual(downloadLinks({ files: [list.files[1]] }, 'https://lm2.nivo.example'), [
    { kind: 'deb', href: 'https://lm2.nivo.example/download/nivo-lm2_1.4.0_amd64.deb', text: 'скачать для Linux (.deb)' },
  ]);
});

test('broken lists and names that are not plain file names offer nothing', () => {
  for (const list of [null, undefined, {}, { files: 'x' }, { files: [null, 1, 'a'] }, []]) {
    assert.deepEqual(downloadLinks(list), [], JSON.stringify(list));
  }
  for (const name of ['../x_1_amd64.deb', 'a/b_1_amd64.deb', '//evil.example/x', 'x?y', '', 7]) {
    assert.deepEqual(downloadLinks({ files: [{ ...deb(name, 'nivo-lm2') }, { kind: 'windows', name }] }), [], String(name));
  }
});

test('the list is asked of the page\'s own site first, then of the public site', () => {
  assert.deepEqual(downloadListSources('https://lm2.nivo.example', 'https://lm2.nivo.example'), [
    { url: DOWNLOAD_LIST_PATH, base: '' },
  ]);
  assert.deepEqual(downloadListSources('http://127.0.0.1:47321', 'https://lm2.nivo.example'), [
    { url: '/download/files.json', base: '' },
    { url: 'https://lm2.nivo.example/download/files.json', base: 'https://lm2.nivo.example' },
  ]);
});
