import { useState } from 'react';
import { Button, Modal } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { CatalogueBrowser } from './CatalogueBrowser';
import type { CatalogueEntry, CatalogueKind } from './catalogueData';

/**
 * A button that opens one reference catalogue in a dialog; clicking an entry hands it to `onPick` and
 * closes the dialog. Forms use it to fill base metals, filler metals and shielding gases.
 */
export function CataloguePicker({ kind, onPick, label, disabled, initialSearch, testId }: {
  kind: CatalogueKind;
  onPick: (entry: CatalogueEntry) => void;
  label?: string;
  disabled?: boolean;
  initialSearch?: string;
  testId?: string;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const title = t(`ui.catalogues.${kind}`);
  return (
    <>
      <Button size="compact-xs" variant="light" disabled={disabled} onClick={() => setOpen(true)} data-testid={testId ?? `pick-${kind}`}>
        {label ?? t('ui.catalogues.pick', { catalogue: title })}
      </Button>
      <Modal opened={open} onClose={() => setOpen(false)} size="xl" title={title}>
        {open && (
          <CatalogueBrowser
            kind={kind}
            initialSearch={initialSearch}
            height={380}
            onPick={(entry) => {
              setOpen(false);
              onPick(entry);
            }}
          />
        )}
      </Modal>
    </>
  );
}
