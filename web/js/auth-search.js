// The driver search dialog: asks the service as one types, the stored directory when it cannot.
import { browserOffline, isAppOffline } from './offline.js';
import { readStoredDrivers } from './account-store.js';
import { searchDrivers, searchHitsHtml } from './auth-requests.js';

const SEARCH_DELAY_MS = 180;

// An empty result says whether the directory was never loaded or simply has no such driver.
export function emptySearchText(directoryStored, offline) {
  return !directoryStored && offline ? 'Список ещё не загружен' : 'Ничего не найдено';
}

// `ui`: the session, the dialogs, the header buttons and the dialogs' elements (see initAuthUi).
export function wireSearch(ui) {
  const { session, dialogs, searchBtn, searchModal } = ui;
  const searchInput = searchModal?.querySelector('input') ?? null;
  const searchResults = searchModal?.querySelector('[data-search-results]') ?? null;
  let searchTimer = null;

  function showHits(hits) {
    if (!searchResults) return;
    if (hits.length) {
      searchResults.innerHTML = searchHitsHtml(hits);
      return;
    }
    const text = emptySearchText(readStoredDrivers().length > 0, isAppOffline() || browserOffline());
    searchResults.innerHTML = `<p class="search-empty">${text}</p>`;
  }

  searchBtn?.addEventListener('click', () => {
    if (!session.user) return;
    clearTimeout(searchTimer);
    if (searchInput) searchInput.value = '';
    if (searchResults) searchResults.innerHTML = '';
    dialogs.openDialog(searchModal);
    searchInput?.focus();
  });

  searchInput?.addEventListener('input', () => {
    clearTimeout(searchTimer);
    const query = searchInput.value.trim();
    if (!query) {
      if (searchResults) searchResults.innerHTML = '';
      return;
    }
    searchTimer = setTimeout(() => {
      searchDrivers(query).then(showHits, () => {
        if (searchResults) searchResults.innerHTML = '<p class="search-empty">Ошибка поиска</p>';
      });
    }, SEARCH_DELAY_MS);
  });
}
