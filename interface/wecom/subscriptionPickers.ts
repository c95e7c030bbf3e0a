// The state of the 企业微信通知 page: the subscriptions, the chosen one, the ticked members and
// groups shown in the pickers, and the auto-save of every change of the ticks. Loading a
// subscription's selection into the pickers (at start, on a switch, on a restore) saves nothing.
import { computed, nextTick, ref, watch } from 'vue';
import { notifyFailure } from '../frame/api/operations';
import { listSubscriptions, saveSubscription, type WecomSelection, type WecomSubscription } from './wecomApi';
import { copySelection, createAutoSave, saveStatusTags, type AutoSaveHooks } from './autoSave';

export function useSubscriptionPickers(options: Pick<AutoSaveHooks, 'delayMs'> = {}) {
  const loading = ref(false);
  const subscriptions = ref<WecomSubscription[]>([]);
  const chosenCode = ref<string | undefined>(undefined);
  const tickedMembers = ref<string[]>([]);
  const tickedGroups = ref<string[]>([]);
  let suppress = false;

  const itemOf = (code: string) => subscriptions.value.find((s) => s.subscriptionCode === code);
  const chosen = computed(() => (chosenCode.value === undefined ? undefined : itemOf(chosenCode.value)));

  async function showInPickers(selection: WecomSelection): Promise<void> {
    suppress = true;
    try {
      tickedMembers.value = [...selection.selectedMemberIds];
      tickedGroups.value = [...selection.selectedGroupIds];
      await nextTick();
    } finally {
      suppress = false;
    }
  }

  const autoSave = createAutoSave({
    save: (code, selection) => saveSubscription(code, selection, { notifyError: false }),
    item: itemOf,
    isChosen: (code) => code === chosenCode.value,
    showInPickers,
    onRestored: (_code, error) => notifyFailure(error, { message: '企业微信通知自动保存失败', description: '已恢复为上一次保存成功的选择，请稍后重试。' }),
    delayMs: options.delayMs,
  });

  const statusTag = computed(() => saveStatusTags[chosenCode.value === undefined ? 'saved' : autoSave.status(chosenCode.value)]);

  watch(
    [tickedMembers, tickedGroups],
    () => {
      if (suppress || chosenCode.value === undefined) return;
      autoSave.schedule(chosenCode.value, { selectedMemberIds: [...tickedMembers.value], selectedGroupIds: [...tickedGroups.value] });
    },
    { deep: true, flush: 'post' },
  );

  async function choose(code: string): Promise<void> {
    chosenCode.value = code;
    await showInPickers(copySelection(itemOf(code)));
  }

  /** Page start: the subscriptions, then the first one in the pickers. */
  async function start(): Promise<void> {
    loading.value = true;
    try {
      subscriptions.value = await listSubscriptions();
      autoSave.init(subscriptions.value);
      if (subscriptions.value.length) await choose(subscriptions.value[0].subscriptionCode);
    } catch (e) {
      console.error('读取企业微信通知配置失败', e);
    } finally {
      loading.value = false;
    }
  }

  return { loading, subscriptions, chosenCode, chosen, tickedMembers, tickedGroups, statusTag, autoSave, choose, start, flush: autoSave.flush };
}
