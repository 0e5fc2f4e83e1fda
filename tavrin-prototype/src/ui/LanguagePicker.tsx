import { Select } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { LOCALES, setLanguage } from '../i18n';

export function LanguagePicker({ compact = false }: { compact?: boolean }) {
  const { t, i18n } = useTranslation();
  return (
    <Select
      aria-label={t('ui.common.language')}
      label={compact ? undefined : t('ui.common.language')}
      data={LOCALES.map((l) => ({ value: l.code, label: l.name }))}
      value={i18n.language}
      onChange={(value) => value && void setLanguage(value)}
      allowDeselect={false}
      w={compact ? 140 : undefined}
      size={compact ? 'xs' : 'sm'}
      data-testid="language-picker"
    />
  );
}
