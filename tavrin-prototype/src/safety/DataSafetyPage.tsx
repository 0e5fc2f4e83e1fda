import { Stack, Title } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { BackupsPanel } from './BackupsPanel';
import { EncryptionPanel } from './EncryptionPanel';
import { PortfolioExport } from './PortfolioExport';

export default function DataSafetyPage() {
  const { t } = useTranslation();
  return (
    <Stack gap="sm" pb="xl">
      <Title order={3}>{t('ui.nav.dataSafety')}</Title>
      <BackupsPanel />
      <EncryptionPanel />
      <PortfolioExport />
    </Stack>
  );
}
