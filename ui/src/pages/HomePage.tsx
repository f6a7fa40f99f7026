// The home page: the three large tool cards, then the tabs with the feature gallery and the
// common tools ordered by how often the user opened them.
import { Flame } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { CommandBridge } from '../bridge/CommandBridge';
import type { HeroActionId } from '../home/cards';
import { CommonTools } from '../home/CommonTools';
import { FeatureGallery } from '../home/FeatureGallery';
import { HeroCards } from '../home/HeroCards';
import { runHeroAction } from '../home/heroActions';

type HomeTab = 'new' | 'common';

export default function HomePage() {
  const { t } = useTranslation('home');
  const navigate = useNavigate();
  const [tab, setTab] = useState<HomeTab>('new');

  const onAction = (id: HeroActionId) =>
    void runHeroAction(id, {
      pickFiles: (name, extensions) => CommandBridge.getInstance().addFilesOrFolders({ name, multiple: true, extensions }),
      navigate: (route) => void navigate(route),
    }).catch((failure) => console.error('Failed to add files:', failure));

  const tabButton = (id: HomeTab, label: string, icon?: ReactNode) => (
    <button type="button" role="tab" data-testid={`tab-${id}`} aria-selected={tab === id} onClick={() => setTab(id)}
      className="inline-flex items-center gap-1 rounded-full px-4 py-1.5 text-sm aria-selected:bg-primary aria-selected:text-primary-foreground">
      {icon}
      {label}
    </button>
  );

  return (
    <div data-page="Home" className="flex flex-col gap-6 p-6">
      <HeroCards onAction={onAction} />
      <div role="tablist" className="flex gap-2">
        {tabButton('new', t('tabs.new'), <Flame className="size-4" aria-hidden />)}
        {tabButton('common', t('tabs.common'))}
      </div>
      <div role="tabpanel" data-tab={tab}>{tab === 'new' ? <FeatureGallery /> : <CommonTools />}</div>
    </div>
  );
}
