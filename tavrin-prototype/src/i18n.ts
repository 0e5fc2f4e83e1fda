import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import de from './i18n/de.json';

// The same files the PDFs read; German is the base and fills every key a locale lacks.
export const LOCALES: { code: string; name: string }[] = [
  { code: 'de', name: 'Deutsch' },
  { code: 'en', name: 'English' },
  { code: 'fr', name: 'Français' },
  { code: 'it', name: 'Italiano' },
  { code: 'es', name: 'Español' },
  { code: 'pt', name: 'Português' },
  { code: 'sv', name: 'Svenska' },
  { code: 'cs', name: 'Čeština' },
  { code: 'sk', name: 'Slovenčina' },
  { code: 'hu', name: 'Magyar' },
  { code: 'ro', name: 'Română' },
  { code: 'hr', name: 'Hrvatski' },
  { code: 'bs', name: 'Bosanski' },
  { code: 'tr', name: 'Türkçe' },
  { code: 'ru', name: 'Русский' },
];

const LANGUAGE_KEY = 'tavrin.language';
const loaders = import.meta.glob<{ default: Record<string, unknown> }>(['./i18n/*.json', '!./i18n/de.json']);

async function loadLocale(code: string): Promise<void> {
  if (code === 'de' || i18n.hasResourceBundle(code, 'translation')) return;
  const loader = loaders[`./i18n/${code}.json`];
  if (!loader) return;
  const module = await loader();
  i18n.addResourceBundle(code, 'translation', module.default, true, true);
}

export function storedLanguage(): string {
  const saved = localStorage.getItem(LANGUAGE_KEY);
  if (saved && LOCALES.some((l) => l.code === saved)) return saved;
  const browser = navigator.language.slice(0, 2).toLowerCase();
  return LOCALES.some((l) => l.code === browser) ? browser : 'de';
}

export async function setLanguage(code: string): Promise<void> {
  await loadLocale(code);
  localStorage.setItem(LANGUAGE_KEY, code);
  document.documentElement.lang = code;
  await i18n.changeLanguage(code);
}

export async function initI18n(): Promise<void> {
  const language = storedLanguage();
  await i18n.use(initReactI18next).init({
    resources: { de: { translation: de } },
    lng: 'de',
    fallbackLng: 'de',
    interpolation: { escapeValue: false },
    returnNull: false,
  });
  await setLanguage(language);
}

export default i18n;
