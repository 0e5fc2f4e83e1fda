import { ActionIcon, Autocomplete, Button, Group, ScrollArea, Table, Text, TextInput, Tooltip } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import type { Item } from '../api/types';
import { fieldError } from '../ui/errors';
import { ListInput, textOf } from './fields';

export interface ItemColumn {
  key: string;
  label: string;
  width?: number;
  /** Suggestions for the cell. */
  options?: string[];
  /** Stored as an array of texts, edited as a comma-separated text. */
  list?: boolean;
}

function cellText(value: unknown, list?: boolean): string {
  if (list && Array.isArray(value)) return value.map(textOf).join(', ');
  return textOf(value);
}

/** An editable table of JSON items; keys the table does not show are kept as they are. */
export function ItemTable({ columns, rows, onChange, readOnly, error, errorPrefix, newRow, testId, addLabel }: {
  columns: ItemColumn[];
  rows: Item[];
  onChange: (rows: Item[]) => void;
  readOnly: boolean;
  error: unknown;
  errorPrefix: string;
  newRow: () => Item;
  testId: string;
  addLabel?: string;
}) {
  const { t } = useTranslation();
  const setCell = (index: number, column: ItemColumn, text: string) => {
    const value = column.list ? text.split(',').map((s) => s.trim()).filter(Boolean) : text;
    onChange(rows.map((row, i) => (i === index ? { ...row, [column.key]: value } : row)));
  };
  const move = (index: number, delta: number) => {
    const target = index + delta;
    if (target < 0 || target >= rows.length) return;
    const next = [...rows];
    [next[index], next[target]] = [next[target], next[index]];
    onChange(next);
  };
  return (
    <div data-testid={testId}>
      <ScrollArea type="auto" offsetScrollbars>
        <Table withTableBorder withColumnBorders verticalSpacing={2} horizontalSpacing={4} style={{ minWidth: '100%' }}>
          <Table.Thead>
            <Table.Tr>
              {columns.map((c) => (
                <Table.Th key={c.key} style={{ minWidth: c.width ?? 90 }}>
                  <Text size="xs" fw={600}>{c.label}</Text>
                </Table.Th>
              ))}
              {!readOnly && <Table.Th w={86} />}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.map((row, index) => (
              <Table.Tr key={index} data-testid={`${testId}-row`}>
                {columns.map((c) => {
                  const props = {
                    size: 'xs' as const,
                    value: cellText(row[c.key], c.list),
                    readOnly,
                    error: fieldError(error, `${errorPrefix}.${index}.${c.key}`),
                    'aria-label': `${c.label} ${index + 1}`,
                    'data-cell': c.key,
                  };
                  return (
                    <Table.Td key={c.key}>
                      {c.list ? (
                        <ListInput {...props} onChange={(list) => onChange(rows.map((r, i) => (i === index ? { ...r, [c.key]: list } : r)))} />
                      ) : c.options && !readOnly ? (
                        <Autocomplete {...props} data={c.options} onChange={(v) => setCell(index, c, v)} comboboxProps={{ withinPortal: true }} />
                      ) : (
                        <TextInput {...props} onChange={(e) => setCell(index, c, e.currentTarget.value)} />
                      )}
                    </Table.Td>
                  );
                })}
                {!readOnly && (
                  <Table.Td>
                    <Group gap={2} wrap="nowrap">
                      <Tooltip label={t('ui.table.up')}><ActionIcon size="sm" variant="subtle" onClick={() => move(index, -1)} aria-label={t('ui.table.up')}>↑</ActionIcon></Tooltip>
                      <Tooltip label={t('ui.table.down')}><ActionIcon size="sm" variant="subtle" onClick={() => move(index, 1)} aria-label={t('ui.table.down')}>↓</ActionIcon></Tooltip>
                      <Tooltip label={t('ui.table.remove')}>
                        <ActionIcon size="sm" variant="subtle" color="red" onClick={() => onChange(rows.filter((_, i) => i !== index))} aria-label={t('ui.table.remove')}>✕</ActionIcon>
                      </Tooltip>
                    </Group>
                  </Table.Td>
                )}
              </Table.Tr>
            ))}
            {rows.length === 0 && (
              <Table.Tr>
                <Table.Td colSpan={columns.length + 1}><Text size="xs" c="dimmed" ta="center">{t('ui.table.empty')}</Text></Table.Td>
              </Table.Tr>
            )}
          </Table.Tbody>
        </Table>
      </ScrollArea>
      {!readOnly && (
        <Button size="compact-xs" variant="light" mt={6} onClick={() => onChange([...rows, newRow()])} data-testid={`${testId}-add`}>
          {addLabel ?? t('ui.table.add')}
        </Button>
      )}
    </div>
  );
}
